// The trend report module: the job read, its rows and values, and the choice of output.
#include "reporting/trend_report.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/channel/submit_job.h"
#include "core/daydb/database_slots.h"
#include "core/daydb/day_database.h"
#include "core/log/trace.h"
#include "core/mail/general_mail.h"
#include "core/registry/server_registry.h"
#include "core/text/formatting.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "reporting/report_worker.h"
#include "reporting/send_attachment.h"
#include "reporting/trend_items.h"

namespace qorv::reporting {

namespace {

// Runs a trend job from its text to its outputs. The job is read and checked first; the letter of
// its first item then decides between server totals, with one run for all servers, and objects,
// with one run per server in use. A run computes the period, reads each row's series through the
// hooks into values_ and hands over to the chosen output. rows_, values_ and, for objects,
// row_records_ are tied by index. The module object outlives a job, so state from an earlier one
// has to be cleared or overwritten.
constexpr int kObjectNode = core::kMarkNode;
constexpr int kObjectFilespace = core::kMarkFilespace;

// The blank counts: "ALL POOLS" selects everything, while "ALL" alone is taken as a name.
bool begins_all(const std::string& v) { return v.size() >= 4 && v.compare(0, 4, "ALL ") == 0; }

// A job value that goes between single quotes of a select: quotes doubled; a control character
// ends the job.
std::string quoted(const char* key, const std::string& v) {
  // The cast keeps letters above 0x7F, which a signed char makes negative, from being taken for
  // control characters.
  for (char c : v)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f')
      throw TrendJobError(std::string("the job's ") + key + " holds a control character");
  return core::sql_literal(v);
}

// The first column of each row of a select (the second joined with "#" when asked).
std::vector<std::string> column_values(const core::WorkTable& g, int rows, bool two) {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) {
    std::string v(g.cell_view(0, r));
    // Gives domain#schedule for client schedules. The row's key keeps the "#"; datatitle blanks it
    // for display.
    if (two) v += "#" + std::string(g.cell_view(1, r));
    out.push_back(std::move(v));
  }
  return out;
}

// Nodes and filespaces come out of one list, so N and C items each take only the objects of their
// own kind. For the other letters the kind plays no part.
bool letter_makes_row(char letter, int kind) {
  switch (letter) {
    case 'D': case 'E': case 'F': case 'L': case 'P': case 'S': case 'T': case 'V': return true;
    case 'N': return kind == kObjectNode;
    case 'C': return kind == kObjectFilespace;
    default: return false;
  }
}

// records: the rows' records, kept beside them.
void drop_last_break(std::vector<TrendRow>& rows, std::vector<int32_t>* records = nullptr) {
  // One pop is enough, since add_break does not set two break rows together. The records must
  // shrink with the rows.
  if (rows.empty() || rows.back().item >= 0) return;
  rows.pop_back();
  if (records) records->pop_back();
}

// A break row after a group, once: none at the start and none after another break.
void add_break(std::vector<TrendRow>& rows, std::vector<int32_t>* records = nullptr) {
  // Also covers a group that made no rows: the last row is then still the break of the group
  // before.
  if (rows.empty() || rows.back().item < 0) return;
  rows.push_back(TrendRow{});
  if (records) records->push_back(-1);
}

}  // namespace

TrendHooks default_trend_hooks() {
  TrendHooks h;
  h.serverindex = [](std::string_view n) { return core::serverindex(n); };
  h.query = [](int slot, const std::string& sql, core::WorkTable& g) { return core::localquery("104", slot, sql, g); };
  h.filespaces = [](int slot, const std::string& sel) {
    std::vector<core::MarkedName> l;
    core::nodeselect_to_filespacelist(slot, sel, l);
    return l;
  };
  h.keys = [](int slot, const std::string& prefix) {
    std::vector<std::string> k;
    if (auto db = core::databases().get(slot)) db->getkeys(k, prefix, false);
    return k;
  };
  h.key_records = [](int slot, const std::string& prefix) {
    auto db = core::databases().get(slot);
    std::vector<std::pair<std::string, int32_t>> k;
    if (db) db->getkeyrecords(k, prefix);
    return k;
  };
  h.series = [](int slot, const std::string& key) {
    auto db = core::databases().get(slot);
    return db ? db->getfullrecord(key) : core::trec730{};
  };
  h.series_into = [](int slot, const std::string& key, int32_t record, core::trec730& out) {
    if (auto db = core::databases().get(slot)) return db->getfullrecord(key, record, out);
    // Without a database the record is emptied, as it may still hold the series of the row read
    // before.
    out = core::trec730{};
    return false;
  };
  h.mail = [](const std::string& r, const std::string& s, const std::string& t) { return core::sendanymail(r, s, t); };
  h.attach = [](const std::string& p, const std::string& t, const std::string& r) { send_attachment(p, t, r); };
  h.attach_failed = [](const std::string& t, const std::string& r, const std::string& why) {
    send_report_failure(t, r, why);
  };
  return h;
}

TrendReport::TrendReport(TrendHooks hooks) : h_(std::move(hooks)) {}

// Runs before any select, so a bad job ends without output. Members are overwritten as it goes:
// after a throw they can hold a mix of two jobs, which the next successful read replaces.
void TrendReport::read_job(const ReportJob& job) {
  mytitle_ = job.value("TITLE");
  mymail_ = job.value("MAIL");
  mychartstring_ = job.value("CHART");
  rep_.clear();
  for (const auto& e : job.list("REP")) {
    const auto row = rep_item_row(e);
    if (!row) throw TrendJobError("the REP entry " + e + " is no report item");
    rep_.push_back(*row);
  }
  if (rep_.empty()) throw TrendJobError("the job has no REP entries");
  serv_ = job.list("SERV");
  numservs_ = static_cast<int>(serv_.size());
  doingaverage_ = job.number("DETAIL") == 1;
  doingattachment_ = job.number("MAILATTACH") == 1;
  const auto dest = job.number("DEST");
  if (!dest) throw TrendJobError("the job's DEST is no number");
  mydest_ = *dest;
  myformat_ = job.number_or("FORMAT", 0);
  order_ = job.value("ORDER");
  ponewpage_ = job.value("PONEWPAGE");
  // print_charts divides by this number. A POGRAPHS of 0 becomes 1 and one of 9 becomes 4.
  mygraphs_ = std::clamp(job.number_or("POGRAPHS", 2), 1, 4);
  myorient_ = job.number_or("POORIENT", 0);
  myfontsize_ = job.number_or("POFONTSIZE", 10);
  node_ = job.value("NODE");
  domain_ = job.value("DOMAIN");
  event_ = job.value("EVENT");
  lib_ = job.value("LIB");
  pool_ = job.value("POOL");
  // The period is computed at each run; its keys are checked now, before anything is selected.
  const std::string mode = job.value("DATEMODE");
  if (mode.empty()) throw TrendJobError("the job has no DATEMODE");
  const auto d1 = job.number("DATE1"), d2 = job.number("DATE2");
  // Mode 0 needs DATE1 and mode 1 needs both dates; for other modes a missing date is passed on as
  // 0.
  if ((mode[0] == '0' || mode[0] == '1') && !d1) throw TrendJobError("the job's DATE1 is no number");
  if (mode[0] == '1' && !d2) throw TrendJobError("the job's DATE2 is no number");
  std::string why;
  const auto p = make_period(mode[0], d1.value_or(0), d2.value_or(0), doingaverage_, job.number_or("TREND", 0),
                             platform::now(), &why);
  if (!p) throw TrendJobError(why);
  period_ = *p;
  period_mode_ = mode[0];
  date1_ = d1.value_or(0);
  date2_ = d2.value_or(0);
  trend_ = job.number_or("TREND", 0);
}

void TrendReport::buildreport(const ReportJob& job) {
  core::trace("104 Entering buildreport");
  // Cleared before read_job can throw, so a rejected job does not show the outputs or the failure
  // of the one before.
  outputs_.clear();
  failure_.clear();
  read_job(job);
  doingtotals_ = reptab[static_cast<size_t>(rep_[0])].letter() == 'T';
  if (doingtotals_) {
    core::trace("104 Entering setup_totals");
    rows_ = total_rows();
    // Totals know no records. An empty list differs in length from rows_, which tells read_order
    // and runreport to do without; a list left over from an object job could match by chance.
    row_records_.clear();
    core::trace("104 Leaving setup_totals");
    if (!rows_.empty()) runreport();
  } else {
    core::trace("104 Entering setup_nontotals");
    for (const auto& name : serv_) {
      const int ss = h_.serverindex(name);
      if (ss < 0) {
        core::trace("104 setup_nontotals skips " + name + " : no such server in use");
        continue;
      }
      // reptitle puts this name before the title, so it has to be set before the run.
      myserv_ = name;
      rows_ = object_rows(ss, name);
      if (!rows_.empty()) runreport();
    }
    core::trace("104 Leaving setup_nontotals");
  }
  // output() records an empty path for the printer and the mail, so those count as done here. A
  // DEST it does not know records nothing and ends up in this branch.
  if (outputs_.empty() && failure_.empty()) {
    // Nothing was written or sent: its client must not read that as done.
    failure_ = "nothing to report: no server of the job is in use, or it has no rows for the job";
    core::trace("104 buildreport, " + failure_);
  }
  core::trace("104 Leaving buildreport");
}

// kinds gets one entry per name. records is filled just for P and V; object_rows makes up the list
// with -1 for the other letters.
std::vector<std::string> TrendReport::list_objects(int slot, char letter, std::vector<int>& kinds,
                                                   std::vector<int32_t>& records) {
  std::vector<std::string> names;
  kinds.clear();
  records.clear();
  core::WorkTable g;
  auto select = [&](std::string sql, bool two) {
    const int n = h_.query(slot, sql, g);
    names = column_values(g, n, two);
    kinds.assign(names.size(), 0);
  };
  switch (letter) {
    case 'N':
    case 'C':
      for (auto& m : h_.filespaces(slot, node_)) {
        names.push_back(m.text);
        kinds.push_back(m.marker);
      }
      break;
    case 'D':
      select("select domain_name from domains" +
                 (begins_all(domain_) ? std::string() : " where domain_name=" + quoted("DOMAIN", domain_)),
             false);
      break;
    case 'E': {
      std::string sql = "select domain_name,schedule_name from client_schedules";
      if (!begins_all(event_)) {
        // Splits at the first blank: "STANDARD  DAILY " gives the domain STANDARD and, after the
        // cut to 30 characters and the trimming, the schedule DAILY. Without a blank the whole
        // value is the domain and the schedule is empty.
        const size_t blank = event_.find(' ');
        const std::string dom = event_.substr(0, blank);
        std::string sch = blank == std::string::npos ? std::string() : event_.substr(blank + 1, 30);
        sch.erase(0, sch.find_first_not_of(' '));
        sch.erase(sch.find_last_not_of(' ') + 1);
        sql += " where domain_name=" + quoted("EVENT", dom) + " and schedule_name=" + quoted("EVENT", sch);
      }
      select(sql, true);
      break;
    }
    case 'F': select("select devclass_name from devclasses where devtype='FILE'", false); break;
    case 'L':
      select("select library_name from libraries" +
                 (begins_all(lib_) ? std::string() : " where library_name=" + quoted("LIB", lib_)),
             false);
      break;
    case 'S':
      select("select stgpool_name from stgpools" +
                 (begins_all(pool_) ? std::string() : " where stgpool_name=" + quoted("POOL", pool_)),
             false);
      break;
    case 'P':
    case 'V': {
      const std::string prefix = letter == 'P' ? "P_" : "VACO_";
      auto take = [&](const std::string& k, int32_t record) {
        // The comparison minds case, so a listed key whose prefix is written in another case is
        // left out.
        if (k.compare(0, prefix.size(), prefix) != 0) return;
        names.push_back(k.substr(prefix.size(), 255));
        // A name cut short is another key than the listed one.
        records.push_back(k.size() - prefix.size() <= 255 ? record : -1);
      };
      if (h_.key_records) {
        const auto keys = h_.key_records(slot, prefix);
        names.reserve(keys.size());
        records.reserve(keys.size());
        for (const auto& [k, record] : keys) take(k, record);
      } else {
        for (const std::string& k : h_.keys(slot, prefix)) take(k, -1);
      }
      kinds.assign(names.size(), 0);
      break;
    }
    default: break;
  }
  return names;
}

std::vector<TrendRow> TrendReport::object_rows(int slot, const std::string& server) {
  std::vector<int> kinds;
  std::vector<int32_t> records;
  // The objects are listed once, by the first item's letter; the later items are paired with these
  // same objects.
  const char letter = reptab[static_cast<size_t>(rep_[0])].letter();
  const auto objects = list_objects(slot, letter, kinds, records);
  // Makes records[o] valid for every object, also for letters whose list gives no records.
  if (records.size() != objects.size()) records.assign(objects.size(), -1);
  // Keys are found without regard to case: an item of the listed prefix reads the listed record.
  const std::string_view listed = letter == 'P' ? "P_" : letter == 'V' ? "VACO_" : "";
  std::vector<char> reads_listed(reptab.size(), 0);
  for (int item : rep_)
    reads_listed[static_cast<size_t>(item)] = !listed.empty() && platform::same_text(reptab[static_cast<size_t>(item)].key, listed);
  std::vector<TrendRow> rows;
  rows.reserve(objects.size() * (rep_.size() + 1));
  row_records_.clear();
  row_records_.reserve(rows.capacity());
  auto pair = [&](size_t o, int item) {
    const RepItem& it = reptab[static_cast<size_t>(item)];
    if (!letter_makes_row(it.letter(), kinds[o])) return;
    TrendRow& row = rows.emplace_back();
    row.item = item;
    row.object = objects[o];
    row.key.reserve(it.key.size() + objects[o].size());
    row.key.append(it.key).append(objects[o]);
    row.server = server;
    // An item with another prefix builds a key of its own, for which the listed record would be
    // wrong, so it gets -1.
    row_records_.push_back(reads_listed[static_cast<size_t>(item)] ? records[o] : -1);
  };
  const bool breaks = ponewpage_ == "0";
  // Order 0 groups by item: items A, B and objects x, y give Ax, Ay, Bx, By. Any other value
  // groups by object: Ax, Bx, Ay, By.
  if (order_ == "0") {
    for (int item : rep_) {
      for (size_t o = 0; o < objects.size(); ++o) pair(o, item);
      if (breaks) add_break(rows, &row_records_);
    }
  } else {
    for (size_t o = 0; o < objects.size(); ++o) {
      for (int item : rep_) pair(o, item);
      // A filespace does not end a group, so its rows run on into those of the next object.
      if (breaks && kinds[o] != kObjectFilespace) add_break(rows, &row_records_);
    }
  }
  drop_last_break(rows, &row_records_);
  return rows;
}

// Servers not in use drop out before the pairing. Items are not filtered by letter, and an item's
// key is taken whole because there is no object to add.
std::vector<TrendRow> TrendReport::total_rows() const {
  std::vector<std::string> servers;
  for (const auto& s : serv_)
    if (h_.serverindex(s) >= 0) servers.push_back(s);
  std::vector<TrendRow> rows;
  auto pair = [&](const std::string& s, int item) {
    rows.push_back({item, "", std::string(reptab[static_cast<size_t>(item)].key), s});
  };
  const bool breaks = ponewpage_ == "0";
  if (order_ == "0") {
    for (int item : rep_) {
      for (const auto& s : servers) pair(s, item);
      if (breaks) add_break(rows);
    }
  } else {
    for (const auto& s : servers) {
      for (int item : rep_) pair(s, item);
      if (breaks) add_break(rows);
    }
  }
  drop_last_break(rows);
  return rows;
}

void TrendReport::runreport() {
  core::trace("104 Entering runreport");
  // The period of this run (an object report over several servers runs once per server).
  std::string why;
  const auto p = make_period(period_mode_, date1_, date2_, doingaverage_, trend_, platform::now(), &why);
  if (!p) throw TrendJobError(why);
  period_ = *p;
  // The rows' value tables keep their room from run to run.
  values_.resize(rows_.size());
  DayColumns columns;
  const bool listed = row_records_.size() == rows_.size();
  core::trec730 rec;  // every row's series in turn, read into the same room
  const std::string* last_server = nullptr;
  int slot = -1;
  // The reading order may differ from the row order. Results go to values_[i], so the report keeps
  // its own order.
  for (size_t i : read_order()) {
    const TrendRow& r = rows_[i];
    if (r.item < 0) {
      values_[i].clear();
      continue;
    }
    // The rows of a server follow each other: its slot is asked for once per run of them.
    if (!last_server || *last_server != r.server) slot = h_.serverindex(r.server);
    last_server = &r.server;
    // Whether rec kept the previous row's dates, which the day columns were checked against.
    bool same_dates = false;
    // The server may have gone since the rows were made. An empty series then replaces the one rec
    // still holds, and same_dates stays false because the dates are no longer the previous row's.
    if (slot < 0) rec = core::trec730{};
    else if (h_.series_into) same_dates = h_.series_into(slot, r.key, listed ? row_records_[i] : -1, rec);
    else rec = h_.series(slot, r.key);
    row_values(rec, period_, reptab[static_cast<size_t>(r.item)].counting == "1", values_[i], &columns, same_dates);
  }
  output();
  core::trace("104 Leaving runreport");
}

std::vector<size_t> TrendReport::read_order() const {
  std::vector<size_t> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // With tracing on every read writes a line: the rows keep their order, so the trace reads the same.
  if (row_records_.size() != rows_.size() || core::tracing()) return order;
  // Rows with a known record by record (ties in row order), then the others in row order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Records 7, -1, 3, -1 give the order 2, 0, 1, 3. Without the sign test that follows, the rows
    // with -1 would come first.
    const int32_t ra = row_records_[a], rb = row_records_[b];
    if ((ra < 0) != (rb < 0)) return rb < 0;
    return ra < rb;
  });
  return order;
}

void TrendReport::output() {
  std::string path;
  switch (mydest_) {
    case 0: case 1: case 2: path = goprint(mydest_, PrintMode::Charts); break;
    case 3: case 4: case 5:
      grid_ = loadgrid();
      // DEST 3 to 5 are tables on the same three targets that 0 to 2 use for charts: 5 goes to
      // target 2.
      path = goprint(mydest_ - 3, PrintMode::Tables);
      break;
    case 6: grid_ = loadgrid(); path = save_as_comma(); break;
    case 7: grid_ = loadgrid(); path = save_as_excel(); break;
    case 8: grid_ = loadgrid(); send_as_mail(); break;
    default: return;
  }
  outputs_.push_back(path);
  // For 0, 3 and 8 an empty path is the normal result and no failure, and there is no file to
  // attach.
  const bool file_dest = mydest_ == 1 || mydest_ == 2 || mydest_ == 4 || mydest_ == 5 || mydest_ == 6 || mydest_ == 7;
  if (file_dest && path.empty()) {
    // Its client and its mail learn it, not only the error log.
    if (failure_.empty()) failure_ = "the report file was not written";
    if (doingattachment_ && h_.attach_failed) h_.attach_failed(mytitle_, mymail_, failure_);
    return;
  }
  if (doingattachment_ && file_dest) h_.attach(path, mytitle_, mymail_);
}

std::string TrendReport::goprint(int target, PrintMode mode) {
  PageModel pm(h_.engines);
  pm.buildtarget = target;
  pm.printhead = reptitle();
  pm.report_dir = h_.report_dir;
  pm.setoption(0, myorient_);
  pm.setoption(1, myfontsize_);
  // Set before pm.goprint, because that call comes back into print and getsheetname, which both go
  // by mode_.
  mode_ = mode;
  std::string path = pm.goprint(*this);
  if (!pm.failure().empty()) failure_ = pm.failure();
  return path;
}

std::string TrendReport::datatitle(const TrendRow& r) const {
  // Needs a row with an item: the -1 of a break row would index outside reptab, so loadgrid and
  // print_charts skip those rows first.
  const RepItem& it = reptab[static_cast<size_t>(r.item)];
  const bool gb = myformat_ != 1 && it.scale != "2";
  std::string t = r.server + " " + r.object + " - " + std::string(gb ? it.title_gb : it.title_unit);
  // Only the first of each character is replaced. Server "S1" with object "STANDARD#DAILY" gives
  // "S1 STANDARD DAILY - " and then the item's title.
  for (char c : {'\xA4', '#'}) {
    const size_t at = t.find(c);
    if (at != std::string::npos) t[at] = ' ';
  }
  return t;
}

std::string TrendReport::cellvalue(int item, int32_t v) const {
  // -1 stands for no value and leaves the cell empty, while a 0 is printed.
  if (v == -1) return {};
  if (myformat_ == 1 || reptab[static_cast<size_t>(item)].scale != "1") return std::to_string(v);
  return core::mbfloattostr(v);
}

std::string TrendReport::reptitle() const {
  if (!doingtotals_) return myserv_ + " : " + mytitle_;
  // Counts the servers named in the job, in use or not. For a single server the name comes from
  // the first row, which is not a break row.
  if (numservs_ >= 2) return "Multi servers : " + mytitle_;
  return (rows_.empty() ? std::string() : rows_[0].server) + " : " + mytitle_;
}

void install_trend_module() {
  // Made once, never freed: a worker left running at the stop may still use it while the
  // program ends.
  static std::mutex* mu = new std::mutex;
  static TrendReport* module = new TrendReport;
  set_job_runner(JobKind::Trend, [](const ReportJob& job) {
    // The worker runs one job at a time; the lock keeps any other caller to that rule too.
    std::lock_guard<std::mutex> lock(*mu);
    // A TrendJobError passes through here to the caller, and the lock is released on the way.
    module->buildreport(job);
    return module->failure();
  });
}

}  // namespace qorv::reporting
