// Release, checkin and the vault history counters.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/base/row_text.h"
#include "core/daydb/database_slots.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_slots.h"
#include "vaulting/vendor_list.h"

namespace qorv::vaulting {

namespace {

// Finds the volumes that have left the vault, checks volumes into the library and keeps the vault
// counters. A release job compares the vault's volume names before and after the server commands
// it submits; names that vanished go on the return list, which is then reported. Checkin builds
// one command per switched-on method and waits for its process before the next. The counters share
// one slot table under histlock_: addtohist fills it, getvaultcounts feeds it from queries,
// history copies it out, and savehist writes it to the day database and empties it.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::toupper);
  return s;
}

// A cell that is empty or does not start with a number makes stol throw; it then counts as 0, so
// one bad row cannot break off a whole count.
long first_number(const core::WorkTable& g, int col, int row) {
  try {
    return std::stol(g.cell(col, row));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void VaultModule::release_job(const VaultJob& job) {
  std::vector<std::string> list = {">1Vaulting status for " + name_ + " at " + date_text(),
                                   ">2 The following volumes must be returned from the vault and placed in the library"};
  // This must run before the return list is read, since it adds the newly released volumes to it.
  release_vault_volumes(job);
  for (const auto& l : va_return()->get()) list.push_back(l);
  // The heading is rewritten because the count is known only now: with 3 rows the list has 5
  // entries, so it ends in "(3)".
  list[1] = fmt::format(">2 The following volumes must be returned from the vault and placed in the library ({})",
                        list.size() - 2);
  if (report_) report_(myid_, false, list, job.value("DESC"));
  else reportcheckin(list, job.value("DESC"));
}

// The result is a set difference: names known before the commands minus names still in the vault
// after them. The server is asked twice through getvault, and a failure of either call ends the
// method before the stored lists are touched.
void VaultModule::release_vault_volumes(const VaultJob& job) {
  vtrace("release_vault_volumes started");
  write_vaultlog("Starting release of vault volumes " + date_text());
  std::vector<VaultLine> before_lines;
  if (!getvault(before_lines)) {
    vtrace("release_vault_volumes is aborting (1)");
    return;
  }
  std::set<std::string> before;
  for (const auto& l : before_lines) before.insert(l.line.substr(0, l.line.find(core::delimit)));
  // Names stored by the last completed run join the "before" side, so a volume that left the vault
  // between two runs is still noticed.
  for (const auto& v : va_content()->get()) before.insert(v);
  std::vector<std::string> out;
  if (job.flag("REDB")) {
    write_vaultlog("Deleting DBB volumes");
    // One day is added to the retention: a RETAINDB of 5 gives todate=-6, so entries exactly 5
    // days old stay.
    submit(fmt::format("del volh t=dbb todate=-{}", job.retain("RETAINDB") + 1), out, false);
  }
  if (job.flag("RESNAP")) {
    write_vaultlog("Deleting DBS volumes");
    submit(fmt::format("del volh t=dbs todate=-{}", job.retain("RETAINSNAP") + 1), out, false);
  }
  if (job.flag("RECOPY")) {
    core::WorkTable g;
    const int n = query("select stgpool_name from stgpools where pooltype like 'COPY%'", g);
    for (int r = 0; r < n; ++r) {
      const std::string pool = g.cell(0, r);
      // The name is pasted unquoted into a server command, so only plain names get that far;
      // others are traced and skipped.
      if (!is_command_name(pool)) {
        vtrace("release skips the pool \"" + pool + "\" : not a plain TSM name");
        continue;
      }
      submit("upd vol * acc=reado whereacc=of wherest=emp wherestg=" + pool, out, false);
    }
  }
  if (job.flag("REPRIM")) {
    core::WorkTable g;
    const int n = query("select volume_name from volumes where access='UNAVAILABLE' and status='EMPTY' and location "
                        "like 'OFFSITE%'",
                        g);
    for (int r = 0; r < n; ++r) {
      const std::string v = g.cell(0, r);
      if (!is_command_name(v)) {
        vtrace("release skips the volume \"" + v + "\" : not a plain TSM name");
        continue;
      }
      submit("upd vol " + v + " acc=readw loc=''", out, false);
    }
  }
  std::vector<VaultLine> after_lines;
  // Returning here leaves va_content as it was, so the next run can still find the volumes this
  // one released.
  if (!getvault(after_lines)) {
    vtrace("getvault had bad return codes");
    return;
  }
  std::set<std::string> after;
  std::vector<std::string> after_names;
  for (const auto& l : after_lines) {
    const std::string v = l.line.substr(0, l.line.find(core::delimit));
    // The set answers the lookups below, while the vector keeps the names once each in the order
    // getvault gave them, for storing.
    if (after.insert(v).second) after_names.push_back(v);
  }
  std::vector<std::string> delta;
  for (const auto& v : before)
    if (!after.count(v)) delta.push_back(v);
  vtrace(fmt::format("release_vault_volumes has a delta of {}", delta.size()));
  const tvaultrec rec = vault_tables().record(myid_);
  for (const auto& v : delta) {
    write_vaultlog("Volume to be returned : " + v);
    int vault = 0, sl = 0;
    std::string location;
    // A volume without a slot still goes on the return list, with an empty location, so that each
    // row keeps its three columns.
    if (vault_slots().v_find_vol(v, vault, sl)) {
      vault_slots().vault(vault).updatevol(v, "To be returned", sl);
      location = return_location(vault, sl);
    }
    va_return()->add(v + core::delimit + now_text() + core::delimit + location + core::delimit + core::rowdelimit);
    // The vendor line is customer, volume, "R" and server, for example "123,B00001,R,SRV1".
    if (job.flag("REIRONM")) add_vendor_line(rec.str(9) + "," + v + ",R," + name_);
  }
  va_return()->tracecontent();
  // The new content becomes the baseline of the next run, so it is stored only after the delta has
  // been worked out.
  va_content()->replaceall(after_names);
  write_vaultlog("Ending release of vault volumes " + date_text());
  vtrace("release_vault_volumes ended");
}

void VaultModule::checkin(const VaultJob& job) {
  vtrace("Started checkin");
  pause(5000);
  set_status(1, "Checkin is running");
  set_status_int(1, 1);
  write_vaultlog("Starting checkin of vault volumes " + date_text());
  const std::string library = job.value("CILIBRARY");
  core::WorkTable g;
  query("select library_type from libraries where library_name='" + library + "'", g);
  const std::string libtype = g.cell(0, 0);
  // The single empty entry makes the loop below run once for libraries that need no device type. A
  // 349X library replaces it with its own device types, one pass each, and with none found no
  // command is issued.
  std::vector<std::string> devtypes = {""};
  if (libtype == "349X") {
    core::WorkTable d;
    const int n = query("select distinct devtype from devclasses where library_name='" + library + "'", d);
    devtypes.clear();
    for (int r = 0; r < n; ++r)
      if (is_command_name(d.cell(0, r))) devtypes.push_back(d.cell(0, r));
  }
  const char* keys[4] = {"CIIOSCRATCH", "CIIOPRIV", "CILIBSCRATCH", "CILIBPRIV"};
  const std::string range = job.value("CIVOLRANGE");
  for (const auto& devt : devtypes) {
    for (int i = 1; i <= 4; ++i) {
      // The stop request is tested before each command, so the remaining ones are skipped while
      // the closing log lines and status are still written.
      if (!job.flag(keys[i - 1]) || stopping(false)) continue;
      vtrace(fmt::format("Doing checkin on library {} using method {}", library, i));
      std::string cmd = "checkin libv " + library + " waittime=0";
      // The method number carries two choices: 1 and 2 search with b, 3 and 4 with y, while odd
      // numbers check in scratch and even ones private volumes. Method 3 thus gives "search=y
      // stat=scr".
      cmd += i <= 2 ? " search=b" : " search=y";
      if (!range.empty()) cmd += " volrange=" + range;
      cmd += i % 2 == 1 ? " stat=scr" : " stat=priv";
      if (libtype == "349X") cmd += " checkl=n devt=" + devt;
      else cmd += job.flag("CIBAR") ? " checkl=b" : " checkl=y";
      std::vector<std::string> out;
      submit(cmd, out, false);
      write_vaultlog("issued : " + cmd);
      if (poll_process("", "select process from processes where process like 'CHECKIN%'", 30000, 15000, 120,
                       false) == 0)
        write_vaultlog("Timed out waiting for checkin to complete");
    }
  }
  write_vaultlog("Ending checkin of vault volumes " + date_text());
  set_status(1, "Waiting for next checkin");
  set_status_int(1, 0);
  vtrace("Ended checkin");
}

// Type 1 adds one to the counter and ignores value; type 2 overwrites the value. Names are matched
// in upper case and cut to 40 characters, so longer names that agree that far share a slot.
void VaultModule::addtohist(int type, int value, const std::string& name) {
  const std::string n = upper(name).substr(0, 40);
  std::lock_guard l(histlock_);
  HistEntry* hit = nullptr;
  for (auto& e : vaulthist_)
    if (e.name == n) {
      hit = &e;
      break;
    }
  // A free slot is taken only after the whole table was searched, so a name never gets two. An
  // empty name marks a slot as free.
  if (!hit)
    for (auto& e : vaulthist_)
      if (e.name.empty()) {
        hit = &e;
        hit->name = n;
        hit->counter = hit->value = 0;
        break;
      }
  if (!hit) {
    vtrace(fmt::format("addtohist did not find a slot, ind={} server={}", kHistEntries, name_));
    return;
  }
  if (type == 1) ++hit->counter;
  else if (type == 2) hit->value = value;
}

void VaultModule::getvaultcounts() {
  if (!started_) return;
  vtrace("Starting getvaultcounts");
  core::WorkTable g;
  long copy = 0, prim = 0;
  int n = query("select count(*),stgpool_name from volumes where access='OFFSITE' group by stgpool_name", g);
  for (int r = 0; r < n; ++r) {
    const long c = first_number(g, 0, r);
    addtohist(2, static_cast<int>(c), g.cell(1, r));
    copy += c;
  }
  addtohist(2, static_cast<int>(copy), "Copypool total");
  const tvaultrec rec = vault_tables().record(myid_);
  // Fields 11 to 20 of the vault record name the primary pools to count; a skipped pool is also
  // missing from the totals.
  for (int s = 11; s <= 20; ++s) {
    const std::string pool = rec.str(s);
    if (pool.empty()) continue;
    if (!is_command_name(pool)) {
      vtrace("getvaultcounts skips the pool \"" + pool + "\" : not a plain TSM name");
      continue;
    }
    core::WorkTable p;
    long c = 0;
    if (query("select count(*) from volumes where (stgpool_name='" + pool +
                  "' and access='UNAVAILABLE' and location like 'OFFSITE%')",
              p) > 0)
      c = first_number(p, 0, 0);
    addtohist(2, static_cast<int>(c), pool);
    prim += c;
  }
  addtohist(2, static_cast<int>(prim), "Prim. pool total");
  core::WorkTable d;
  long db = 0, bs = 0;
  if (query("select count(*) from volhistory where (type='BACKUPFULL' or type='BACKUPINCR' or type='DBSNAPSHOT') "
            "and location like 'OFFSITE%'",
            d) > 0)
    db = first_number(d, 0, 0);
  addtohist(2, static_cast<int>(db), "Database");
  core::WorkTable b;
  if (query("select count(*) from volhistory where type='BACKUPSET' and location like 'OFFSITE%'", b) > 0)
    bs = first_number(b, 0, 0);
  addtohist(2, static_cast<int>(bs), "Backupset");
  addtohist(2, static_cast<int>(copy + prim + db + bs), "Total");
  vtrace("Ended getvaultcounts");
}

void VaultModule::savehist() {
  if (!started_) return;
  vtrace("starting savehist");
  auto db = core::databases().get(myid_);
  // The lock is held over both writing and clearing, so no addtohist call can slip in between and
  // lose its update.
  std::lock_guard l(histlock_);
  for (auto& e : vaulthist_) {
    if (e.name.empty()) continue;
    if (db) {
      db->addvalue("VACO_" + e.name, e.value);
      db->addvalue("VACH_" + e.name, e.counter);
    }
    e = HistEntry{};
  }
  vtrace("Ended savehist");
}

std::vector<HistEntry> VaultModule::history() const {
  std::lock_guard l(histlock_);
  std::vector<HistEntry> out;
  for (const auto& e : vaulthist_)
    if (!e.name.empty()) out.push_back(e);
  return out;
}

}  // namespace qorv::vaulting
