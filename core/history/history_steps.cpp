// The steps of the daily history run: each one asks its select and turns the rows into values
// of day-series keys. A select that fails or finds nothing gives no rows, so the step adds
// nothing but the totals it always writes.
#include "core/history/history_steps.h"

#include <fmt/format.h>

#include <exception>

#include "core/history/history_selects.h"
#include "core/history/history_values.h"
#include "core/log/trace.h"
#include "core/nodes/node_selector.h"
#include "core/text/row_text.h"
#include "core/text/trim.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace history_sql {

// The day is stepped back on the date part before it is decoded, so month and year ends need no
// special case: at 2026-12-16 06:00 the range covers 2026-12-15. schedule_rates depends on both
// the column order (domain, schedule, status) and the "order by", because it groups neighbouring
// rows.
std::string schedule_events(platform::TDateTime now) {
  const platform::DateParts d = platform::decode(platform::date_of(now) - 1);
  const std::string day = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return "select domain_name,schedule_name,status from events where scheduled_start between '" + day +
         " 00:00:00' and '" + day + " 23:59:59' order by domain_name,schedule_name";
}

// Answers one cell, the drive count. The name comes from a row of an earlier select and goes
// through sql_literal so that a quote in it stays part of the text: LIB'1 becomes 'LIB''1'.
std::string library_drives(std::string_view library) {
  return "select count(*) from drives where library_name=" + sql_literal(library);
}

}  // namespace history_sql

namespace {

using namespace history;
namespace sql = history_sql;

// Both ends belong to the range, so neighbouring ranges must start one above the last end, as 712
// and 713 do below.
bool in(int level, int lo, int hi) { return level >= lo && level <= hi; }

// substr cuts at the end of a shorter text, so a text shorter than the prefix compares unequal
// instead of throwing. Case counts.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The rows of one select in the worker's first table, read as they were parsed (no string per
// cell); valid until the next select.
struct Rows {
  // A reference to the worker's table, not a copy: two Rows made by ask share the same table, and
  // the second select overwrites what the first one showed.
  const WorkTable& g;
  // The loops and the "r.n > 0" guards treat zero and a negative count alike, as no rows.
  int n;
  // Column first, then row. Callers that keep a cell beyond the next select into this table must
  // copy it into a string.
  std::string_view at(int col, int row) const { return g.cell_view(col, row); }
};

// Adds a value to the key joined from the parts, made in the context's buffer.
void add(HistoryStepContext& c, std::initializer_list<std::string_view> parts, int64_t value) {
  // The context's buffer is reused for one key after another, so no part may be a view into c.key
  // itself: clear() would wipe it before it is joined. The callback gets the key as a view that
  // the next add overwrites.
  std::string& key = c.key;
  key.clear();
  for (const std::string_view part : parts) key += part;
  c.add(key, value);
}

// Overwrites c.grid, so the views taken from an earlier Rows end here. A step that needs a second
// select while it walks the first one must use grid2, as drive_use does.
Rows ask(HistoryStepContext& c, std::string_view select) {
  const int n = c.source->query(c.tag, c.slot, select, *c.grid);
  return Rows{*c.grid, n};
}

// A failed or empty event status counts neither way; "F..." and "M..." are failures.
enum class Outcome { none, success, failure };
// Only the first letter decides, in either case. Other non-empty states count as success,
// "Started" as well as "Completed".
Outcome outcome_of(std::string_view status) {
  if (status.empty()) return Outcome::none;
  const char f = status.front();
  return (f == 'F' || f == 'f' || f == 'M' || f == 'm') ? Outcome::failure : Outcome::success;
}

// 10.
void database_use(HistoryStepContext& c) {
  if (in(c.level, 300, 599)) {
    const Rows r = ask(c, sql::kDbOld);
    // Column 0 is the capacity and column 1 the percentage in use. The product is cut only at the
    // end: 13,666 x 50.5 / 100 = 6,901.33 is added as 6,901.
    if (r.n > 0) c.add("d_dbusage", trunc_of(float_of(r.at(0, 0)) * float_of(r.at(1, 0)) / 100));
  } else if (in(c.level, 610, 990)) {
    const Rows r = ask(c, sql::kDbNew);
    if (r.n > 0) c.add("d_dbusage", int_of(r.at(0, 0)));
  }
  // Does not come from a select through ask, so the table keeps its rows. A size of zero or less
  // adds no key, which leaves the day's slot untouched instead of adding a 0.
  const LogUse use = c.source->previous_day_log_use(c.slot);
  if (use.log_mb > 0) c.add("d_logusage", use.log_mb);
  if (use.archlog_mb > 0) c.add("d_archusage", use.archlog_mb);
}

// 20 to 23: one of them by level; the first three answer in GB, the last in TB.
void licensed(HistoryStepContext& c, int lo, int hi, const char* select, int64_t factor) {
  if (!in(c.level, lo, hi)) return;
  const Rows r = ask(c, select);
  // int_of drops the decimals before the factor applies: with factor 1, 123.98 gives 123, and with
  // factor 1,024, 3 TB gives 3,072 GB.
  if (r.n > 0) c.add("t_occlic", int_of(r.at(0, 0)) * factor);
}
void licensed20(HistoryStepContext& c) { licensed(c, 300, 599, sql::kOccLic20, 1); }
void licensed21(HistoryStepContext& c) { licensed(c, 610, 620, sql::kOccLic21, 1); }
void licensed22(HistoryStepContext& c) { licensed(c, 630, 712, sql::kOccLic22, 1); }
void licensed23(HistoryStepContext& c) { licensed(c, 713, 999, sql::kOccLic23, 1024); }

// 30.
void frontend(HistoryStepContext& c) {
  if (!in(c.level, 713, 999)) return;
  const Rows r = ask(c, sql::kFrontEnd);
  // A whole-number division, so the rest is dropped: 2,871 / 1,024 gives 2.
  if (r.n > 0) c.add("t_occlicfe", int_of(r.at(0, 0)) / 1024);
}

// 100.
void node_occupancy(HistoryStepContext& c) {
  // This select changes at 600, as the one in domain_occupancy does, while the type, pool and
  // file-space selects change at 630.
  const Rows r = ask(c, c.level < 600 ? sql::kNodeOccOld : sql::kNodeOccNew);
  int64_t logical = 0, files = 0, physical = 0, reporting = 0;
  for (int i = 0; i < r.n; ++i) {
    const std::string_view node = r.at(2, i);
    // gb_of_mb cuts to whole GB per row and the totals add up the cut values, so n_total equals
    // the sum of the stored n_ values: 2,048.90 MB and 5,120 MB give 2 + 5 = 7.
    const int64_t gb = gb_of_mb(r.at(0, i)), nf = int_of(r.at(1, i));
    const int64_t pgb = gb_of_mb(r.at(3, i)), rgb = gb_of_mb(r.at(4, i));
    add(c, {"n_", node}, gb);
    add(c, {"nf_", node}, nf);
    add(c, {"np_", node}, pgb);
    add(c, {"nr_", node}, rgb);
    logical += gb;
    files += nf;
    physical += pgb;
    reporting += rgb;
  }
  // Outside the loop and without a row check, so a run whose select found nothing still writes the
  // four totals as 0.
  c.add("n_total", logical);
  c.add("np_total", physical);
  c.add("nr_total", reporting);
  c.add("nf_total", files);
}

// 130.
void type_occupancy(HistoryStepContext& c) {
  const Rows r = ask(c, c.level > 629 ? sql::kTypeOccNew : sql::kTypeOccOld);
  // The type sits in the middle of the key and the node at its end: node NODEA with type Bkup and
  // 4,096 MB adds 4 to nBkupocc_NODEA.
  for (int i = 0; i < r.n; ++i) add(c, {"n", r.at(1, i), "occ_", r.at(0, i)}, gb_of_mb(r.at(2, i)));
}

// 150.
void pool_occupancy(HistoryStepContext& c) {
  const Rows r = ask(c, c.level > 629 ? sql::kPoolOccNew : sql::kPoolOccOld);
  // The "#" keeps node and pool apart in the key, as in ns_NODEA#DISKPOOL.
  for (int i = 0; i < r.n; ++i) add(c, {"ns_", r.at(0, i), "#", r.at(1, i)}, gb_of_mb(r.at(2, i)));
}

// 200.
void archives(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kArchive);
  for (int i = 0; i < r.n; ++i) {
    // The bracketed part of an entity is not in the key, so rows that differ only there reach the
    // same key and their values add up.
    const std::string node = cutbracket(r.at(0, i));
    add(c, {"narch_", node}, mb_of_bytes(r.at(1, i)));
    // minutes_of takes the minute sum first and the hour sum second: 15 and 1 give 15 + 60 = 75.
    add(c, {"narche_", node}, minutes_of(r.at(2, i), r.at(3, i)));
  }
}

// 300.
void backups(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kBackup);
  for (int i = 0; i < r.n; ++i) {
    const std::string entity = cutbracket(r.at(0, i));
    // The view points into entity, so that string has to live until the three adds are done. The
    // trim makes " NODEA (AGENT1)" and "NODEA" one key.
    const std::string_view node = trim_view(entity);
    add(c, {"n4954_", node}, int_of(r.at(1, i)));
    // Bytes are cut to whole MB per row before the key sums them: rows of 2,097,152 and 1,048,575
    // bytes add 2 + 0.
    add(c, {"n4961_", node}, mb_of_bytes(r.at(2, i)));
    add(c, {"n4964_", node}, minutes_of(r.at(3, i), r.at(4, i)));
  }
}

// 400: the rate of a node's last message of yesterday ("... rate: 1,234.56 KB/sec").
int64_t rate_of(std::string_view message) {
  // The rate is the sixth word, behind the message number and "Network data transfer rate:". The
  // run of blanks before the number must not count as words for index 5 to hit it.
  const std::vector<std::string> words = splitwords(message, 10);
  // The decimals are cut first, then the number is read past its thousands separator: "1,234.56"
  // gives 1234. A message with fewer than six words hands on an empty text instead of reading
  // beyond the list.
  return mystrtointsep(cutdecimals(words.size() >= 6 ? words[5] : std::string()));
}
void transfer_rates(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kRateMessages);
  for (int i = 0; i < r.n; ++i) {
    // Needs the rows of one node next to each other, oldest first. The end test stands before the
    // look at row i + 1, so no row past the last is read.
    const bool last_of_node = i + 1 == r.n || r.at(0, i + 1) != r.at(0, i);
    if (last_of_node) add(c, {"n4966_", r.at(0, i)}, rate_of(r.at(1, i)));
  }
}

// 425: "... reduction: 45.12%" summed per node.
void data_reduction(HistoryStepContext& c) {
  // The same gate as in dedup_savings: level 600 itself is still left out.
  if (c.level <= 600) return;
  const Rows r = ask(c, sql::kReductionMessages);
  for (int i = 0; i < r.n; ++i) {
    // The try sits inside the loop, so a message that cannot be read is traced and costs one row,
    // not the rest of the step.
    try {
      const std::string_view message = r.at(1, i);
      if (!contains(message, "reduction")) continue;
      // Takes the text between "reduction:" and "%", cuts the decimals, then trims the blanks
      // before the number. Messages of 45.12% and 5.90% for one node add 45 + 5 = 50.
      add(c, {"n4981_", r.at(0, i)}, mystrtointsep(trim(cutdecimals(getpart(message, "reduction:", "%")))));
    } catch (const std::exception& e) {
      trace(c.tag + " build365data progress 425 exception : " + e.what(), true);
    }
  }
}

// 450.
void nas_backups(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kNasBackup);
  for (int i = 0; i < r.n; ++i) {
    // Uses the same n4961_ and n4964_ prefixes as step 300, so an entity seen by both steps has
    // its values added together. Here the entity is taken whole, without cutting a bracket.
    add(c, {"n4961_", r.at(0, i)}, mb_of_bytes(r.at(1, i)));
    add(c, {"n4964_", r.at(0, i)}, minutes_of(r.at(2, i), r.at(3, i)));
  }
}

// 460.
void vm_backups(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kVmBackup);
  for (int i = 0; i < r.n; ++i) {
    add(c, {"vmba_", r.at(0, i)}, mb_of_bytes(r.at(1, i)));
    add(c, {"vmel_", r.at(0, i)}, minutes_of(r.at(2, i), r.at(3, i)));
  }
}

// 470: the VM is the file-space name after its first "-".
void vm_occupancy(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kVmOcc);
  for (int i = 0; i < r.n; ++i) {
    // The empty end mark takes everything up to the end of the name. A name without "-" gives an
    // empty VM name, so such rows add up under the bare prefixes vmop_, vmol_ and vmor_.
    const std::string vm = getpart(r.at(0, i), "-", "");
    add(c, {"vmop_", vm}, gb_of_mb(r.at(1, i)));
    add(c, {"vmol_", vm}, gb_of_mb(r.at(2, i)));
    add(c, {"vmor_", vm}, gb_of_mb(r.at(3, i)));
  }
}

// 500.
void pools(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kPools);
  for (int i = 0; i < r.n; ++i) {
    // Both cells are needed for the product, so a pool that lacks either its capacity or its
    // percentage gets no key at all, not even su_.
    if (r.at(0, i).empty() || r.at(1, i).empty()) continue;
    const std::string_view pool = r.at(2, i);
    // Used MB come first and are cut, then divided down to whole GB: 1,024,000 x 45.3 / 100 =
    // 463,872 MB, and 463,872 / 1,024 = 453.
    add(c, {"s_", pool}, trunc_of(float_of(r.at(0, i)) * float_of(r.at(1, i)) / 100) / 1024);
    add(c, {"su_", pool}, int_of(r.at(1, i)));
  }
}

// 510.
void dedup_savings(HistoryStepContext& c) {
  if (c.level <= 600) return;
  const Rows r = ask(c, sql::kDedupPools);
  for (int i = 0; i < r.n; ++i) add(c, {"sd_", r.at(0, i)}, gb_of_mb(r.at(1, i)));
}

// 520.
void domain_occupancy(HistoryStepContext& c) {
  const Rows r = ask(c, c.level > 599 ? sql::kDomainOccNew : sql::kDomainOccOld);
  for (int i = 0; i < r.n; ++i) {
    const std::string_view domain = r.at(2, i);
    add(c, {"dooccgb_", domain}, gb_of_mb(r.at(0, i)));
    add(c, {"dooccfi_", domain}, int_of(r.at(1, i)));
    add(c, {"dooccrepgb_", domain}, gb_of_mb(r.at(3, i)));
  }
}

// 530.
void domain_transfer(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kDomainTransfer);
  for (int i = 0; i < r.n; ++i) {
    const std::string_view activity = r.at(1, i);
    const std::string_view domain = r.at(2, i);
    const int64_t mb = mb_of_bytes(r.at(0, i));
    // Matching by prefix lets "NAS Backup" count as NAS. An activity with none of the three
    // prefixes, such as RESTORE, adds nothing.
    if (starts_with(activity, "BACKUP")) {
      add(c, {"dobamb_", domain}, mb);
    } else if (starts_with(activity, "ARCHIVE")) {
      add(c, {"doarmb_", domain}, mb);
    } else if (starts_with(activity, "NAS")) {
      add(c, {"donasmb_", domain}, mb);
    }
  }
}

// 600.
void volumes(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kVolumes);
  int64_t total = 0;
  for (int i = 0; i < r.n; ++i) {
    const int64_t n = int_of(r.at(0, i));
    add(c, {"v_", r.at(1, i)}, n);
    total += n;
  }
  // Written even without rows, then as 0, unlike the single-value steps that skip their key when
  // nothing came back.
  c.add("v_total", total);
}

// 800.
void node_count(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kNodeCount);
  if (r.n > 0) c.add("d_nodecount", int_of(r.at(0, 0)));
}

// 900: capacity in GB and used GB of the clients' file spaces, each row truncated.
void filespace_use(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kFilespaceUse);
  // Leaves before the totals, so a failed or empty select stores no 0 for capacity or use.
  if (r.n <= 0) return;
  int64_t capacity = 0, used = 0;
  for (int i = 0; i < r.n; ++i) {
    // The uncut GB value feeds both sums, so the use is not worked out from the cut capacity.
    // 1,536 MB at 50% is 1.5 GB: 1 for capacity and 0 (0.75 cut) for use.
    const double gb = float_of(r.at(0, i)) / 1024;
    capacity += trunc_of(gb);
    used += trunc_of(gb / 100 * float_of(r.at(1, i)));
  }
  c.add("d_nodecap", capacity);
  c.add("d_nodeuse", used);
}

// 925.
void filespace_occupancy(HistoryStepContext& c) {
  const Rows r = ask(c, c.level > 629 ? sql::kFilespaceOccNew : sql::kFilespaceOccOld);
  for (int i = 0; i < r.n; ++i) {
    const std::string_view type = r.at(1, i);
    // Must come before type.front(), which has no defined result on an empty view.
    if (type.empty()) continue;
    const std::string_view node = r.at(0, i), filespace = r.at(2, i);
    const char t = type.front();
    // The first letter picks the key family: "Arch" and "SpMg" share faf_ and fad_, "Bkup" goes to
    // fbf_ and fbd_, and other types add nothing.
    if (t == 'A' || t == 'S') {
      add(c, {"faf_", node, "#", filespace}, int_of(r.at(3, i)));
      add(c, {"fad_", node, "#", filespace}, gb_of_mb(r.at(4, i)));
    } else if (t == 'B') {
      add(c, {"fbf_", node, "#", filespace}, int_of(r.at(3, i)));
      add(c, {"fbd_", node, "#", filespace}, gb_of_mb(r.at(4, i)));
    }
  }
}

// 950.
void directory_space(HistoryStepContext& c) {
  // The table still holds the last select's rows: written into, each of their cells would first
  // become a string of its own.
  c.grid->clear();
  // Fills the table through dirspace rather than a select, so the rows are read from the grid
  // directly and not through ask. Column 0 is the device class, then available, free and used.
  const int n = c.source->dirspace(c.tag, c.slot, *c.grid);
  const WorkTable& g = *c.grid;
  for (int i = 0; i < n; ++i) {
    const std::string_view devclass = g.cell_view(0, i);
    add(c, {"dspavail_", devclass}, int_of(g.cell_view(1, i)));
    add(c, {"dspfree_", devclass}, int_of(g.cell_view(2, i)));
    add(c, {"dspused_", devclass}, int_of(g.cell_view(3, i)));
  }
}

// 1000: yesterday's client events, status in column 4.
void success_rate(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kEvents);
  int64_t good = 0, bad = 0;
  for (int i = 0; i < r.n; ++i) {
    const Outcome o = outcome_of(r.at(4, i));
    if (o == Outcome::success) ++good;
    if (o == Outcome::failure) ++bad;
  }
  // The guard keeps the division from running on zero when no event counted. The percentage is
  // cut, not rounded: 2 of 3 gives 66.
  if (good + bad > 0) c.add("ev_total", good * 100 / (good + bad));
}

// 1100: per domain and schedule, in row order; a group that counted nothing stores nothing.
void schedule_rates(HistoryStepContext& c) {
  const Rows r = ask(c, sql::schedule_events(c.now));
  // Both are strings of their own because add rebuilds c.key on each store, and the group has to
  // survive until its last row has been counted.
  std::string group, key;
  int64_t good = 0, bad = 0;
  // Works on group, good and bad by reference, so it must run before any of them is changed for
  // the next group.
  auto store = [&] {
    if (good + bad > 0) add(c, {"ev_", group}, good * 100 / (good + bad));
  };
  // Tells "no group yet" from a real one, so the first row opens a group without storing the empty
  // state before it.
  bool started = false;
  for (int i = 0; i < r.n; ++i) {
    const std::string_view domain = r.at(0, i);
    const std::string_view schedule = r.at(1, i);
    // Skipped before the key is compared, so such a row neither counts nor ends the group around
    // it.
    if (contains(schedule, "@") || domain == "'") continue;
    key.assign(domain);
    key += '#';
    key += schedule;
    // The old group is stored under its own key first, then the counters restart. This needs equal
    // keys to be neighbours, which the select's order gives; a group that came back later would be
    // stored a second time.
    if (!started || key != group) {
      if (started) store();
      group = key;
      good = bad = 0;
      started = true;
    }
    const Outcome o = outcome_of(r.at(2, i));
    if (o == Outcome::success) ++good;
    if (o == Outcome::failure) ++bad;
  }
  // The last group has no following row to trigger its store, so it is written here.
  if (started) store();
}

// The three keys of one process kind ("P_", "PF_", "PT_" + name + "#" + object) and its totals.
struct ProcessKeys {
  const char* amount;
  const char* files;
  const char* minutes;
  // The three total names are complete keys, added as they stand, while the three above are
  // prefixes that still need the object's name.
  const char* total_amount;
  const char* total_files;
  const char* total_minutes;
};

// Columns of the process selects: activity, entity, bytes, files, minute sum, hour sum.
struct ProcessSums {
  int64_t mb = 0, files = 0, minutes = 0;
  void add_row(const Rows& r, int i) {
    // Each row is cut to whole MB before it is added, so a total matches the sum of the stored
    // rows.
    mb += mb_of_bytes(r.at(2, i));
    files += int_of(r.at(3, i));
    minutes += minutes_of(r.at(4, i), r.at(5, i));
  }
};

void store_process(HistoryStepContext& c, const ProcessKeys& k, std::string_view object, const ProcessSums& s) {
  add(c, {k.amount, object}, s.mb);
  add(c, {k.files, object}, s.files);
  add(c, {k.minutes, object}, s.minutes);
}

void store_totals(HistoryStepContext& c, const ProcessKeys& k, const ProcessSums& s) {
  c.add(k.total_amount, s.mb);
  c.add(k.total_files, s.files);
  c.add(k.total_minutes, s.minutes);
}

// 1200, 1205: the pool is the entity up to its first blank; consecutive rows of a pool add up.
void reclamation_kind(HistoryStepContext& c, const char* select, const ProcessKeys& k) {
  const Rows r = ask(c, select);
  ProcessSums total, pool;
  for (int i = 0; i < r.n; ++i) {
    const std::string_view entity = r.at(1, i);
    // Without a blank, find gives npos and substr takes the whole entity, so "COPYPOOL" works as
    // well as "TAPEPOOL -> A".
    const std::string_view name = entity.substr(0, entity.find(' '));
    pool.add_row(r, i);
    total.add_row(r, i);
    // Compares the next row by the same cut name, so "TAPEPOOL -> A" and "TAPEPOOL -> B" end up in
    // one store. The end test comes first and guards the look ahead.
    const bool last_of_pool = i + 1 == r.n || r.at(1, i + 1).substr(0, r.at(1, i + 1).find(' ')) != name;
    if (last_of_pool) {
      store_process(c, k, name, pool);
      // Restarts the pool's sums only; total runs on over all rows of the select.
      pool = ProcessSums{};
    }
  }
  store_totals(c, k, total);
}

constexpr ProcessKeys kReclamationKeys{"P_RECLAMATION#",       "PF_RECLAMATION#",       "PT_RECLAMATION#",
                                       "P_RECLAMATION#TOTAL",  "PF_RECLAMATION#TOTAL",  "PT_RECLAMATION#TOTAL"};
// The spelling mixes cases between prefixes and totals. The names are the stored keys, so a change
// here would send new days to another text.
constexpr ProcessKeys kOffsiteKeys{"p_oreclamation#",       "pf_oreclamation#",      "PT_oRECLAMATION#",
                                   "P_ORECLAMATION#TOTAL",  "PF_ORECLAMATION#TOTAL", "PT_ORECLAMATION#TOTAL"};
constexpr ProcessKeys kMigrationKeys{"P_MIGRATION#",      "PF_MIGRATION#",      "PT_MIGRATION#",
                                     "P_MIGRATION#TOTAL", "PF_MIGRATION#TOTAL", "PT_MIGRATION#TOTAL"};
constexpr ProcessKeys kPoolBackupKeys{"P_STGPOOL BACKUP#",       "PF_STGPOOL BACKUP#",       "PT_STGPOOL BACKUP#",
                                      "P_STGPOOL BACKUP#TOTAL",  "PF_STGPOOL BACKUP#TOTAL",  "PT_STGPOOL BACKUP#TOTAL"};
constexpr ProcessKeys kProtectKeys{"P_PROTECT STGPOOL#",      "PF_PROTECT STGPOOL#",      "PT_PROTECT STGPOOL#",
                                   "P_PROTECT STGPOOL#TOTAL", "PF_PROTECT STGPOOL#TOTAL", "PT_PROTECT STGPOOL#TOTAL"};

void reclamation(HistoryStepContext& c) { reclamation_kind(c, sql::kReclamation, kReclamationKeys); }
void offsite_reclamation(HistoryStepContext& c) { reclamation_kind(c, sql::kOffsiteReclamation, kOffsiteKeys); }

// 1210, 1220, 1222: row by row with the whole entity.
void process_kind(HistoryStepContext& c, const char* select, const ProcessKeys& k) {
  const Rows r = ask(c, select);
  ProcessSums total;
  for (int i = 0; i < r.n; ++i) {
    ProcessSums row;
    row.add_row(r, i);
    total.add_row(r, i);
    store_process(c, k, r.at(1, i), row);
  }
  store_totals(c, k, total);
}

void migration(HistoryStepContext& c) { process_kind(c, sql::kMigration, kMigrationKeys); }
void pool_backup(HistoryStepContext& c) { process_kind(c, sql::kPoolBackup, kPoolBackupKeys); }
void pool_protection(HistoryStepContext& c) { process_kind(c, sql::kPoolProtection, kProtectKeys); }

// 1225, 1230: columns activity, bytes, files, minute sum, hour sum.
void activity_rows(HistoryStepContext& c, const Rows& r, int i) {
  const std::string_view activity = r.at(0, i);
  add(c, {"P_", activity}, mb_of_bytes(r.at(1, i)));
  add(c, {"PF_", activity}, int_of(r.at(2, i)));
  add(c, {"PT_", activity}, minutes_of(r.at(3, i), r.at(4, i)));
}

void expiration(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kExpiration);
  for (int i = 0; i < r.n; ++i) activity_rows(c, r, i);
}

void other_processes(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kOtherProcesses);
  for (int i = 0; i < r.n; ++i) {
    const std::string_view a = r.at(0, i);
    // These kinds are covered by the steps 1200 to 1225. Letting them through would count them
    // twice; an EXPIRATION row would even land on the same keys as step 1225. "STGPOOL" catches
    // both backup and protection.
    if (contains(a, "STGPOOL") || contains(a, "MIGRATION") || contains(a, "EXPIRATION") || contains(a, "RECLAMATION"))
      continue;
    activity_rows(c, r, i);
  }
}

// 1300: minutes mounted against the drives' day (D drives x 1,440 minutes, as a percent).
void drive_use(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kMountTime);
  for (int i = 0; i < r.n; ++i) {
    const std::string_view library = r.at(1, i);
    const int64_t minutes = minutes_of(r.at(0, i), r.at(2, i));
    // Goes into grid2 because library is a view into the first table and the loop still has rows
    // to read there.
    const int nd = c.source->query(c.tag, c.slot, sql::library_drives(library), *c.grid2);
    // A failed count and a library without drives both give 0, which skips the key and keeps the
    // division below away from zero.
    const int64_t drives = nd > 0 ? int_of(c.grid2->cell_view(0, 0)) : 0;
    // 14.4 is 1,440 minutes / 100, so the result is already a percentage: 48 minutes + 4 hours =
    // 288, and with 2 drives 288 / 28.8 = 10.
    if (drives > 0) add(c, {"libtime_", library}, trunc_of(static_cast<double>(minutes) / (drives * 14.4)));
  }
}

// 1400, 1450.
void mounts(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kMounts);
  for (int i = 0; i < r.n; ++i) add(c, {"libmounts_", r.at(1, i)}, int_of(r.at(0, i)));
}

void scratch(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kScratch);
  for (int i = 0; i < r.n; ++i) add(c, {"libscratch_", r.at(1, i)}, int_of(r.at(0, i)));
}

// 1475: other private volumes x 65,536 + database-backup volumes, per library.
void private_volumes(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kPrivate);
  int64_t dbbackup = 0, others = 0;
  for (int i = 0; i < r.n; ++i) {
    const std::string_view library = r.at(1, i);
    // Compared without regard to case, so "DbBackup" counts here. An empty kind falls to the
    // others.
    if (platform::same_text(r.at(2, i), "dbbackup")) {
      dbbackup += int_of(r.at(0, i));
    } else {
      others += int_of(r.at(0, i));
    }
    // Closes a library when the next row names another one, so rows of one library must be
    // neighbours.
    if (i + 1 == r.n || r.at(1, i + 1) != library) {
      // Packs two counts into one value: 10 others and 3 database backups give 10 x 65,536 + 3 =
      // 655,363. The two can be told apart again as long as the database-backup count stays below
      // 65,536.
      add(c, {"libpriv_", library}, others * 65536 + dbbackup);
      dbbackup = others = 0;
    }
  }
}

// 1500: the day's totals per activity, MB.
void day_totals(HistoryStepContext& c) {
  const Rows r = ask(c, sql::kTotals);
  // The server's error text can arrive as an ordinary row, so the first cell is checked for its
  // message number. In that case, as with no rows, not even zeros are written.
  if (r.n <= 0 || contains(r.at(0, 0), "ANR2939E")) return;
  int64_t backup = 0, archive = 0, restore = 0, retrieve = 0, hsmmigr = 0, hsmrecall = 0, nas = 0;
  for (int i = 0; i < r.n; ++i) {
    const std::string_view a = r.at(0, i);
    // Cut per row: 3,145,727 bytes, one short of 3 MB, count as 2.
    const int64_t mb = trunc_of(float_of(r.at(1, i)) / 1048576.0);
    if (a == "BACKUP") backup += mb;
    if (a == "ARCHIVE") archive += mb;
    if (a == "RESTORE") restore += mb;
    if (a == "RETRIEVE") retrieve += mb;
    if (a == "HSM-MIGRATE") hsmmigr += mb;
    if (a == "RECALL") hsmrecall += mb;
    // By prefix, so "NAS Backup" and "NAS SnapMirror" both count, while the activities above must
    // match exactly.
    if (starts_with(a, "NAS")) nas += mb;
  }
  c.add("t_backup", backup);
  c.add("t_archive", archive);
  c.add("t_restore", restore);
  c.add("t_retrieve", retrieve);
  c.add("t_hsmmigr", hsmmigr);
  c.add("t_hsmrecall", hsmrecall);
  c.add("t_nasbackup", nas);
}

}  // namespace

// The list is built on the first call and stays in place, so callers may keep the reference. The
// steps run in list order on one context; a new step needs its place here and in the test that
// pins the codes.
const std::vector<HistoryStep>& history_steps() {
  static const std::vector<HistoryStep> steps{
      {10, database_use},         {20, licensed20},           {21, licensed21},
      {22, licensed22},           {23, licensed23},           {30, frontend},
      {100, node_occupancy},      {130, type_occupancy},      {150, pool_occupancy},
      {200, archives},            {300, backups},             {400, transfer_rates},
      {425, data_reduction},      {450, nas_backups},         {460, vm_backups},
      {470, vm_occupancy},        {500, pools},               {510, dedup_savings},
      {520, domain_occupancy},    {530, domain_transfer},     {600, volumes},
      {800, node_count},          {900, filespace_use},       {925, filespace_occupancy},
      {950, directory_space},     {1000, success_rate},       {1100, schedule_rates},
      {1200, reclamation},        {1205, offsite_reclamation}, {1210, migration},
      {1220, pool_backup},        {1222, pool_protection},    {1225, expiration},
      {1230, other_processes},    {1300, drive_use},          {1400, mounts},
      {1450, scratch},            {1475, private_volumes},    {1500, day_totals},
  };
  return steps;
}

}  // namespace qorv::core
