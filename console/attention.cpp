// The attention items and their bookkeeping.
#include "console/attention.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cmath>
#include <exception>

#include "core/log/trace.h"
#include "core/mail/mail_address.h"
#include "core/records/local_settings_record.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/registry/server_registry.h"
#include "core/scheduler/minute_jobs.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

namespace {

// Runs a table of timed checks against the online servers and turns their findings into list rows,
// log rows and mails. check() expires old marks and starts a thread on run_checks(), which
// replaces a check's rows for a server with what run_attention_check() finds. One mutex guards the
// table, lists, log and marks; methods ending in _locked expect the caller to hold it, while
// queries and mails run without it. The overview and the servers' two flags are derived from the
// lists, so they are rebuilt after a run, an acknowledgement or a table update.
constexpr const char* kTableFile = "attrec47.dat";
constexpr const char* kOldTableFile = "attrec.dat";
constexpr const char* kLogFile = "attlog.txt";
constexpr size_t kLogKeep = 1000;
// Both status cells hold this word until acknowledge() replaces them with the user and the time.
constexpr const char* kActive = "active";
// Server list row cells: the group and the item id; the two status cells.
constexpr size_t kListGroup = 4, kListStatus1 = 5, kListStatus2 = 6, kListId = 7;
// Attention log row cells.
constexpr size_t kLogUser = 3, kLogAckTime = 4, kLogId = 5;

// No separator is inserted, so datapath must already end with one.
std::string path_of(const char* file) { return core::env().datapath + file; }

std::string date_time(platform::TDateTime t) { return platform::format_stamp(t, platform::format_settings()); }
std::string long_time(platform::TDateTime t) {
  const platform::FormatSettings& fs = platform::format_settings();
  return platform::format_datetime(fs.long_time_format, t, fs);
}
// Rounds a day count down to thousandths, so one unit is 86.4 seconds: 1.2345 days becomes 1234.
// Marks are stored and compared in this unit.
int64_t thousandths(platform::TDateTime t) { return static_cast<int64_t>(std::floor(t * 1000)); }

// Row cells never carry the row text's own delimiters or a line break.
std::string cell_safe(std::string_view text) {
  // The characters are dropped, not replaced: "a\r\nb" becomes "ab".
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != '\r' && ch != '\n' && ch != '\x06' && ch != '\x07') out += ch;
  return out;
}

// One line of the row text format, or nothing for a line without a cell.
std::optional<Attention::Row> parse_row(std::string_view line) {
  if (line.find('\x07') == std::string_view::npos) return std::nullopt;
  while (!line.empty() && line.back() == '\x06') line.remove_suffix(1);
  Attention::Row row;
  size_t start = 0;
  // Each \x07 closes a cell, so a\x07\x07b\x07 gives "a", "" and "b": an empty cell in the middle
  // is kept, or the later column numbers would shift. Text after the last \x07 becomes a cell only
  // if there is some, so the closing \x07 adds no extra one.
  while (start <= line.size()) {
    const size_t end = line.find('\x07', start);
    if (end == std::string_view::npos) {
      if (start < line.size()) row.emplace_back(line.substr(start));
      break;
    }
    row.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return row;
}

// A short row reads as if it were filled up with empty cells, so rows loaded from disk can be
// tested without a size check. The static string gives the returned reference something that
// outlives the call.
const std::string& cell(const Attention::Row& r, size_t i) {
  static const std::string empty;
  return i < r.size() ? r[i] : empty;
}

bool is_active(const Attention::Row& r) { return cell(r, kListStatus1) == kActive && cell(r, kListStatus2) == kActive; }

using Flags = std::array<std::pair<bool, bool>, core::kSlots>;

// attention_unacked(): an item not acknowledged; has_attention(): any item.
void write_flags(const Flags& f) {
  // Callers have released mu_ before they come here, so the registry lock is not taken while the
  // attention lock is held.
  std::lock_guard<std::recursive_mutex> lock(core::registry_lock());
  core::servarr().update([&](core::tservtable& t) {
    for (size_t s = 0; s < t.size(); ++s) {
      t[s].attention_unacked() = f[s].first ? 1 : 0;
      t[s].has_attention() = f[s].second ? 1 : 0;
    }
  });
}

}  // namespace

// Cells are joined as they are, so a delimiter inside one would shift the columns. That is why
// event, server and user texts go through cell_safe() before they become cells.
std::string attention_row_text(const Attention::Row& row) {
  std::string line;
  for (const std::string& c : row) {
    line += c;
    line += '\x07';
  }
  line += '\x06';
  return line;
}

// A check still running is not waited for here: the stop waited for it in cleanup().
Attention::~Attention() = default;

void Attention::init() {
  core::trace("113 att_init starting");
  try {
    std::lock_guard l(mu_);
    for (auto& list : lists_) list.clear();
    overview_.clear();
    log_.clear();
    log_changed_ = false;
    acks_.clear();
    mailed_.clear();
    table_ = default_attrec();
    const std::string old_path = path_of(kOldTableFile), path = path_of(kTableFile);
    // An old file takes precedence over an existing new one: its converted table is saved over
    // kTableFile, and the step below reads it back from there.
    if (platform::file_exists(old_path)) {
      core::trace("113 att_init converting old record");
      const std::optional<std::string> old = platform::read_file(old_path);
      // A short or unreadable old file is left as it is and converts nothing.
      if (old && old->size() == kAttOldTableSize) {
        table_ = attrec_from_old_image(platform::RecordImage(old->data(), old->size()));
        // The old file is removed only once the new one is written, so a failed save leaves it to
        // be converted at the next start.
        if (save_attrec_locked()) std::remove(old_path.c_str());
      } else {
        core::trace(fmt::format("113 att_init : {} has {} bytes, not {}; not converted", kOldTableFile,
                                old ? old->size() : 0, kAttOldTableSize),
                    true);
      }
    }
    if (platform::file_exists(path)) {
      const std::optional<std::string> bytes = platform::read_file(path);
      // The size must match exactly before the bytes are decoded. With no file at all, the table
      // from above stays: the converted one or the defaults.
      if (bytes && bytes->size() == kAttTableSize) {
        table_ = attrec_from_image(platform::RecordImage(bytes->data(), bytes->size()));
      } else {
        table_ = default_attrec();
        core::trace(fmt::format("113 att_init : {} has {} bytes, not {}; the defaults are used", kTableFile,
                                bytes ? bytes->size() : 0, kAttTableSize),
                    true);
      }
    }
    // The stored last runs are overwritten, so after a start no check is due until the delay and
    // its own interval have both passed.
    const platform::TDateTime start = platform::now() + kAttInitDelay;
    for (tattrec& e : table_) e.lastrun = start;
    // The repair comes before the rescheduling so that the next run times are worked out from the
    // repaired table.
    if (repair_check8(table_)) save_attrec_locked();
    reschedule_locked();
    if (platform::file_exists(path_of(kLogFile))) {
      const std::optional<std::string> text = platform::read_file(path_of(kLogFile));
      // Rows are appended in file order, which is newest first as save_log_locked() writes it, so
      // the limit leaves out the oldest ones.
      if (text)
        for (const std::string& line : core::split_text_lines(*text))
          if (log_.size() < kLogHeld)
            if (auto row = parse_row(line)) log_.push_back(std::move(*row));
    }
  } catch (const std::exception& e) {
    core::trace(std::string("113 att_init exception : ") + e.what(), true);
  }
}

void Attention::cleanup() {
  core::trace("113 att_cleanup starting");
  // The wait comes before the lock, because the check thread needs mu_ to finish. The state is
  // emptied afterwards whether or not the thread ended within the 30 seconds.
  wait_idle(30000);
  {
    std::lock_guard l(mu_);
    // Saved before the clearing below, or rows raised since the last save would be lost.
    if (log_changed_) save_log_locked();
    for (auto& list : lists_) list.clear();
    overview_.clear();
    log_.clear();
    log_changed_ = false;
    acks_.clear();
    mailed_.clear();
  }
  core::trace("113 att_cleanup ended");
}

// Polls running_ every 10 ms against the steady clock, so a change of the system time does not
// stretch the wait. With max_ms 0 it just reports the present state. It must not be called with
// mu_ held, or the thread it waits for could not finish.
bool Attention::wait_idle(int64_t max_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (running_) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Next runs count from lastrun, not from now: a check that last ran 20 minutes ago is due at once
// with an interval of 15 and in 10 minutes with an interval of 30.
void Attention::reschedule_locked() {
  for (int i = 0; i < kAttChecks; ++i) {
    tattrec& e = table_[static_cast<size_t>(i)];
    if (e.interval > 0) {
      e.nextrun = e.lastrun + e.interval * kAttMinute;
    } else {
      // An interval of 0 or less switches the check off, and its rows leave the lists of every
      // slot; the log keeps its own. run_checks() tests the interval as well, since a nextrun of 0
      // alone would look overdue.
      e.nextrun = 0;
      for (int s = 0; s < core::kSlots; ++s) {
        const std::string group = attention_group(i, s);
        std::erase_if(lists_[static_cast<size_t>(s)], [&](const Row& r) { return cell(r, kListGroup) == group; });
      }
    }
    core::trace(fmt::format("113 Att reschedule, i={} next={}", i, long_time(e.nextrun)));
  }
}

// The result matters to callers: init() deletes the old table file only on true, and
// update_attrec() passes it on. The table in memory is the same either way.
bool Attention::save_attrec_locked() {
  core::trace("113 save_attrec starting");
  std::string err;
  if (!platform::save_file_atomic(path_of(kTableFile), attrec_to_image(table_).str(), &err)) {
    core::trace("113 save_attrec exception : " + err, true);
    return false;
  }
  return true;
}

bool Attention::save_log_locked() {
  log_changed_ = false;
  size_t n = 0;
  for (const Row& r : log_) {
    // The exact size is added up first so that the text does not regrow: one \x07 per cell, three
    // characters for \x06\r\n, plus the cell texts. A row of "ab" and "c" takes 2 + 3 + 3 = 8.
    n += r.size() + 3;
    for (const std::string& c : r) n += c.size();
  }
  std::string text;
  text.reserve(n);
  for (const Row& r : log_) {
    for (const std::string& c : r) {
      text += c;
      text += '\x07';
    }
    text += "\x06\r\n";
  }
  std::string err;
  if (!platform::save_file_atomic(path_of(kLogFile), text, &err)) {
    core::trace(std::string("113 attlog.txt could not be saved : ") + err, true);
    return false;
  }
  return true;
}

void Attention::buildoverview_locked() {
  // A full copy in slot order, and within a slot in the order raised. overview_lines() reads only
  // this copy, so a change to lists_ shows there after the next rebuild.
  overview_.clear();
  for (const auto& list : lists_) overview_.insert(overview_.end(), list.begin(), list.end());
}

// The part before the first # must equal the whole id, so an entry for A3B450 does not match
// A3B45. Age is not tested here: an entry counts until check() drops it.
bool Attention::acked_locked(const std::string& id) const {
  for (const Timed& a : acks_)
    if (a.text.compare(0, a.text.find('#'), id) == 0) return true;
  return false;
}

void Attention::check() {
  {
    std::lock_guard l(mu_);
    const int64_t now = thousandths(platform::now());
    std::erase_if(acks_, [&](const Timed& a) {
      // 250 thousandths of a day are six hours; after that the item can be raised again. An entry
      // 250 units old stays, one of 251 goes.
      if (a.time >= now - 250.000002) return false;
      core::trace("113 Att_check, deleting attignore object : " + a.text);
      return true;
    });
    // The setting is in minutes and the marks are in thousandths of a day, hence both factors: 60
    // minutes give about 41.7, so a mark 41 units old stays and one of 42 goes.
    const double keep = core::setrec().int_(core::tsetrec::kAttentionRemailMinutes) * kAttMinute * 1000;
    std::erase_if(mailed_, [&](const Timed& m) {
      if (m.time >= now - keep) return false;
      core::trace("113 Att_check, deleting attmail object : " + m.text);
      return true;
    });
  }
  // The exchange tests and sets in one step, so of two callers at the same moment just one starts
  // the thread.
  if (running_.exchange(true)) {
    core::trace("113 att_check is exiting because thread is already running");
    return;
  }
  // After run_checks() clears running_ the thread touches nothing of the object.
  checks_.start(
      [this] {
        ++core::active_threads();
        run_checks();
        --core::active_threads();
      },
      [this](const std::exception& e) {
        // run_checks() clears the flag on its own way out. Without this line, a failure that never
        // got that far would leave it set and make later calls of check() return early.
        running_ = false;
        core::trace(std::string("113 att_check exception : ") + e.what(), true);
      });
}

void Attention::run_checks() {
  // Clears the flag on every way out, exceptions included. It is declared first and so destroyed
  // last, after the flags are written: when wait_idle() sees the flag clear, the results of the
  // run are in place.
  struct Clear {
    std::atomic<bool>& f;
    ~Clear() { f = false; }
  } clear{running_};
  // Already true when check() started the thread; a direct call needs it so that check() and
  // wait_idle() notice the run.
  running_ = true;
  core::trace("113 attthread started");
  Flags flags{};
  try {
    {
      std::lock_guard l(mu_);
      // Records which checks raised something in this run, as those come back after kAttAfterRaise
      // instead of their interval.
      raised_.fill(false);
    }
    for (int i = 0; i < kAttChecks; ++i) {
      tattrec entry;
      {
        std::lock_guard l(mu_);
        // A copy, so that the table can be replaced while queries run. The live entry is read
        // again before raising and before setting the next run.
        entry = table_[static_cast<size_t>(i)];
      }
      if (entry.interval <= 0 || !(entry.nextrun < platform::now())) continue;
      const core::tservtable servers = core::servarr().snapshot();
      for (int s = 0; s < core::kSlots; ++s) {
        const core::tservrec& rec = servers[static_cast<size_t>(s)];
        if (!core::server_online(rec)) continue;
        AttServer srv;
        srv.slot = s;
        srv.name = rec.name();
        srv.tsmvers = rec.tsmvers;
        srv.os390 = rec.os390 != 0;
        // Only checks 3 and 8 use these two limits, so the other checks are spared the load. If it
        // fails, the limits keep the values AttServer starts with.
        if (i == 3 || i == 8) {
          core::tlocsetrec loc;
          if (core::loadlocsetrec(s, loc)) {
            srv.min_scratch = loc.min_scratch();
            srv.min_archlog_gb = loc.min_archlog_gb();
          }
        }
        if (i == 7 && hooks_.lastioerror) srv.lastioerror = hooks_.lastioerror(s);
        core::trace("113 attthread doing server : " + srv.name);
        {
          // The old rows go before the query, so an item that is no longer found disappears by
          // itself. One that is still found is added again by raise_locked(), unless it is
          // acknowledged.
          std::lock_guard l(mu_);
          const std::string group = attention_group(i, s);
          std::erase_if(lists_[static_cast<size_t>(s)], [&](const Row& r) { return cell(r, kListGroup) == group; });
        }
        const AttQuery query = [&](std::string_view command, core::WorkTable& grid) {
          // With no query hook, -1 stands for a failed command, which the checks treat as no rows.
          return hooks_.query ? hooks_.query(s, command, grid) : -1;
        };
        // Called without mu_, so a slow server does not hold up readers or acknowledgements. The
        // mails below are sent outside the lock for the same reason.
        const std::vector<AttFinding> found =
            run_attention_check(i, entry, srv, platform::now(), query, [](const std::string& t) { core::trace(t); });
        std::vector<Mail> mails;
        {
          std::lock_guard l(mu_);
          // A check switched off meanwhile raises nothing more.
          if (table_[static_cast<size_t>(i)].interval > 0)
            for (const AttFinding& f : found) raise_locked(i, srv, f, mails);
        }
        for (const Mail& m : mails) send_mail(m);
      }
      std::lock_guard l(mu_);
      tattrec& e = table_[static_cast<size_t>(i)];
      // The interval counts from the end of the pass over all servers: a pass that ends at 10:12
      // with an interval of 30 is next due at 10:42. A check switched off meanwhile keeps the
      // nextrun of 0 it was given.
      if (e.interval > 0) {
        const platform::TDateTime now = platform::now();
        e.lastrun = now;
        e.nextrun = raised_[static_cast<size_t>(i)] ? now + kAttAfterRaise : now + e.interval * kAttMinute;
      }
    }
  } catch (const std::exception& e) {
    // An exception skips the remaining checks of this run, but what was raised before it still
    // reaches the log, the overview and the flags below.
    core::trace(std::string("113 attthread exception : ") + e.what(), true);
  }
  {
    std::lock_guard l(mu_);
    // One save for the run's raises: a raise costs the row it adds, not a rewrite of the log.
    if (log_changed_) save_log_locked();
    buildoverview_locked();
    for (size_t s = 0; s < lists_.size(); ++s)
      flags[s] = {std::any_of(lists_[s].begin(), lists_[s].end(), is_active), !lists_[s].empty()};
  }
  write_flags(flags);
  core::trace("113 attthread ended");
}

void Attention::raise_locked(int check, const AttServer& s, const AttFinding& f, std::vector<Mail>& mails) {
  const std::string event = cell_safe(f.event), server = cell_safe(s.name);
  // The id has to stay the same from run to run for acknowledgements and mailed marks to match. A
  // finding whose text changes while it lasts brings its own key; otherwise the text is the key.
  const std::string id = attention_item_id(check, s.slot, f.key.empty() ? f.event : f.key);
  // An acknowledged item gets no log row, list row or mail, and does not shorten the time to the
  // next run.
  if (acked_locked(id)) return;
  const platform::TDateTime now = platform::now();
  const std::string when = date_time(now);
  // The cell order must match kLogUser, kLogAckTime and kLogId. The two empty cells are filled by
  // acknowledge().
  log_.push_front(Row{when, server, event, "", "", id});
  if (log_.size() > kLogHeld) log_.pop_back();
  log_changed_ = true;
  // The order must match kListGroup to kListId: the group finds the rows of one check and server
  // for removal, the id finds the item to acknowledge.
  lists_[static_cast<size_t>(s.slot)].push_back(Row{long_time(now), long_time(now + kAttRowLater), server, event,
                                                    attention_group(check, s.slot), kActive, kActive, id});
  raised_[static_cast<size_t>(check)] = true;
  const bool mailed = std::any_of(mailed_.begin(), mailed_.end(), [&](const Timed& m) { return m.text == id; });
  // The log and list rows are already in place, so these conditions hold back the mail alone.
  if (mailed || table_[static_cast<size_t>(check)].mail == 0 || core::setrec().str(core::tsetrec::kAttentionRecipients).empty()) return;
  // The mark is set when the mail is queued, whatever the sending brings, and lasts until check()
  // drops it.
  mailed_.push_back({id, thousandths(now)});
  mails.push_back({server, event, when});
}

void Attention::send_mail(const Mail& m) {
  // Recipients are tested one by one, so a bad address costs a line in the mail log and the others
  // still get the alert.
  std::vector<std::string> good;
  for (const std::string& item : core::split_recipients(core::setrec().str(core::tsetrec::kAttentionRecipients))) {
    std::string why;
    if (std::optional<std::string> a = core::mail_address_of(item, &why)) {
      good.push_back(*a);
    } else {
      core::maillog("Attention alert for " + m.server + " had error sending to : " + core::header_safe(item) +
                    ", error=" + why);
    }
  }
  if (good.empty()) return;
  std::string to;
  for (const std::string& a : good) to += (to.empty() ? "" : ",") + a;
  core::MailMessage msg;
  msg.from_address = core::setrec().str(core::tsetrec::kSender);
  msg.reply_to = msg.from_address;
  msg.recipients = good;
  msg.subject = "ISP (" + m.server + ") " + m.when + " " + m.event;
  msg.content_type = "text/plain";
  msg.body = core::join_body({"Server : " + m.server, "Time : " + m.when + "\r\n", "Event : " + m.event + "\r\n"});
  std::string err;
  bool ok = false;
  // A hook that throws, one that returns false and a missing one all end in the same error branch,
  // so a failed mail does not break off the check run.
  try {
    ok = hooks_.send && hooks_.send(msg, &err);
    if (!hooks_.send) err = "no mail sender";
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (ok) {
    core::maillog("Attention alert for " + m.server + " sent successfully to : " + to);
  } else {
    core::trace("113 Attention E-mail send exception : " + err, true);
    core::maillog("Attention alert for " + m.server + " had error sending to : " + to + ", error=" + err);
  }
}

void Attention::acknowledge(const std::string& id, const std::string& user) {
  core::trace("113 att_acknowledge started");
  Flags flags{};
  try {
    std::lock_guard l(mu_);
    const std::string who = cell_safe(user), item = cell_safe(id);
    // The first acknowledgement stands: a second one changes neither the user nor the time.
    if (acked_locked(item)) {
      core::trace("113 att_acknowledge exiting because ack was already done");
      return;
    }
    const platform::TDateTime now = platform::now();
    const std::string when = date_time(now);
    // The id must come first and hold no #, because acked_locked() cuts the entry at the first
    // one.
    acks_.push_back({item + "#" + who + "\xA4" + when, thousandths(now)});
    // The log is newest first, so the first match is the latest raise of the item. Older rows with
    // the same id are left as they are.
    for (Row& r : log_)
      if (cell(r, kLogId) == item) {
        // A short row reads as having an empty id, so an empty item can match it; the resize keeps
        // the two writes below in range.
        r.resize(std::max(r.size(), kLogId + 1));
        r[kLogUser] = who;
        r[kLogAckTime] = when;
        save_log_locked();
        break;
      }
    // Acknowledged rows stay listed with the user and time until their check next runs for that
    // server. Rows no longer active are passed over, which keeps an earlier acknowledgement.
    for (auto& list : lists_)
      for (Row& r : list)
        if (cell(r, kListId) == item && is_active(r)) {
          r[kListStatus1] = who;
          r[kListStatus2] = when;
        }
    buildoverview_locked();
    for (size_t s = 0; s < lists_.size(); ++s)
      flags[s] = {std::any_of(lists_[s].begin(), lists_[s].end(), is_active), !lists_[s].empty()};
  } catch (const std::exception& e) {
    core::trace(std::string("113 att_acknowledge exception : ") + e.what(), true);
    // Leaves without writing the flags, as they may be only partly worked out.
    return;
  }
  write_flags(flags);
  core::trace("113 att_acknowledge ended");
}

bool Attention::update_attrec(const platform::RecordImage& img) {
  core::trace("113 update_attrec starting");
  bool saved;
  Flags flags{};
  {
    std::lock_guard l(mu_);
    table_ = attrec_from_image(img);
    // This drops the rows of checks that are now off, so the overview and the flags have to be
    // worked out after it.
    reschedule_locked();
    saved = save_attrec_locked();
    buildoverview_locked();
    for (size_t s = 0; s < lists_.size(); ++s)
      flags[s] = {std::any_of(lists_[s].begin(), lists_[s].end(), is_active), !lists_[s].empty()};
  }
  write_flags(flags);
  core::trace("113 update_attrec ended");
  return saved;
}

void Attention::trim_log() {
  std::lock_guard l(mu_);
  // The oldest rows are at the back, so the resize removes those. The save follows even when
  // nothing was cut.
  if (log_.size() > kLogKeep) log_.resize(kLogKeep);
  save_log_locked();
}

std::vector<std::string> Attention::overview_lines() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  out.reserve(overview_.size());
  for (const Row& r : overview_) out.push_back(attention_row_text(r));
  return out;
}

std::vector<std::string> Attention::log_lines() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  out.reserve(log_.size());
  for (const Row& r : log_) out.push_back(attention_row_text(r));
  return out;
}

std::vector<Attention::Row> Attention::server_list(int slot) const {
  std::lock_guard l(mu_);
  // A slot out of range gives an empty list instead of an index past the array.
  if (slot < 0 || slot >= core::kSlots) return {};
  return lists_[static_cast<size_t>(slot)];
}

std::vector<Attention::Row> Attention::log_rows() const {
  std::lock_guard l(mu_);
  return {log_.begin(), log_.end()};
}

attrec_table Attention::table() const {
  std::lock_guard l(mu_);
  return table_;
}

std::string Attention::table_image() const {
  std::lock_guard l(mu_);
  return attrec_to_image(table_).str();
}

std::vector<std::string> Attention::acknowledgements() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  // An entry past its six hours is still reported until the next check() removes it.
  for (const Timed& a : acks_) out.push_back(a.text);
  return out;
}

}  // namespace qorv::console
