// Checkout: the candidate selection, the off-site list and the checkout pass and job.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/base/row_text.h"
#include "core/records/server_record.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_slots.h"
#include "vaulting/vendor_list.h"

namespace qorv::vaulting {

namespace {

// Every cell has to end with the delimiter, and text after the last one is dropped. With "|" as
// the delimiter, "A00001|COPY|" gives two cells, while "A00001" alone gives none.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(core::delimit, start);
    if (end == std::string::npos) break;
    out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Short rows give an empty text instead of an access past the end; callers then treat the value as
// missing, for example an empty volume name that fails is_command_name.
std::string cell(const std::vector<std::string>& c, size_t i) { return i < c.size() ? c[i] : std::string(); }

// A select that finds nothing (11) is as good an answer as one with rows.
bool result_ok(int rc) { return rc == 0 || rc == 11; }

// The kinds 1 to 5 are the numbers that getonsite and getvault put on their lines; any other
// number gives an empty text.
std::string type_text(int kind, const std::string& pool) {
  switch (kind) {
    case 1: return "Copy pool (" + pool + ")";
    case 2: return "Primary pool (" + pool + ")";
    case 3: return "Database backup";
    case 4: return "Database snapshot";
    case 5: return "Backupset";
  }
  return "";
}

// TSM's access words as the update command takes them back.
std::string access_option(const std::string& access) {
  std::string a = access;
  std::transform(a.begin(), a.end(), a.begin(), ::toupper);
  if (a == "READONLY") return "reado";
  // An empty access word falls back to read-write, so the update command is never built with a
  // bare "acc=".
  if (a == "READWRITE" || a.empty()) return "readw";
  if (a == "OFFSITE") return "offsite";
  if (a == "DESTROYED") return "destroyed";
  return "readw";  // UNAVAILABLE was set by an earlier failed pass: the volume is readable again
}

// More than a message: settle_interrupted finds interrupted volumes by comparing their location
// with exactly this text. If the wording changes, volumes already marked with the old text are no
// longer found.
constexpr const char* kTemporary = "Temporarily set to unavailable by Qorvane vaulting";
constexpr const char* kStatusToStation = "Checked out to the i/o station";
constexpr const char* kStatusLeftFull = "Left inside the library because the i/o station was full.";
constexpr const char* kStatusNoSlots = "Not checked out because no i/o slots are available";
constexpr const char* kStatusLeftManual = "Checked out, but left inside the library. You must remove it manually.";
constexpr const char* kStatusBadRc = "Checkout gave bad return code, no change for this volume";
constexpr const char* kStatusStillIn = "Checkout did not take the volume out of the library, no change for this volume";
constexpr const char* kStatusBadMethod = "The library's checkout method is not 1, 2 or 3, no change for this volume";
constexpr const char* kStatusManual = "Manual library: take the volume out by hand";
constexpr const char* kStatusPending = "Checkout still running in ISP, the volume is settled when it ends";
constexpr const char* kStatusRefused = "Checked out, but ISP refused its vault location: not in a vault slot";
constexpr const char* kStatusTempRefused = "ISP refused the update to unavailable, no change for this volume";
// Polls are 15 seconds apart in this code, so 120 of them wait about half an hour for a process to
// end.
constexpr int kProcessPolls = 120;
// Matches each checkout process the queried server runs, not that of one volume, so a checkout
// started elsewhere also counts as still running.
constexpr const char* kCheckoutProcesses = "select process_num from processes where process like 'CHECKOUT%'";

std::string upper(std::string t) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// ": <first output line>" for a vault log line, or nothing.
std::string first_line(const std::vector<std::string>& out) {
  // Skips empty lines and cuts the first filled one at its delimiter, so a refusal's message can
  // be put straight behind a log text.
  for (const auto& l : out)
    if (!l.empty()) return " : " + l.substr(0, l.find(core::delimit));
  return "";
}

// 1 when a select run in tab mode gave rows, 0 when TSM found none (11), -1 when it failed.
int rows_state(int rc, const std::vector<std::string>& out) {
  // Failure is kept apart from "no rows" because the callers act on absence: a volume missing from
  // the library inventory counts as gone, which a failed read must not suggest.
  if (rc == 0) return out.empty() ? 0 : 1;
  return rc == 11 ? 0 : -1;
}

}  // namespace

// Marks a volume as moved by a job of this module while it lives; a second holder is refused.
class VaultModule::InFlight {
 public:
  // The insert itself is the test: it fails when the name is already in the set. The mutex covers
  // only the set, not the lifetime of the mark, so other volumes can be handled at the same time.
  InFlight(VaultModule& m, std::string vol) : m_(m), vol_(std::move(vol)) {
    std::lock_guard l(m_.inflight_mu_);
    held_ = m_.inflight_.insert(vol_).second;
  }
  ~InFlight() {
    // A refused holder must leave the name alone, since it belongs to the job that got it first.
    if (!held_) return;
    std::lock_guard l(m_.inflight_mu_);
    m_.inflight_.erase(vol_);
  }
  // A copy would erase the name when it is destroyed and so release the volume while the first
  // guard still holds it.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  bool held() const { return held_; }

 private:
  VaultModule& m_;
  std::string vol_;
  bool held_ = false;
};

// State of one pass, shared by its volumes: the i/o slots used per library entry, indexed from 1
// as the entries are, and the result code the pass will return. A new pass starts with every count
// at zero.
struct VaultModule::PassState {
  std::array<int, kLibraries + 1> used{};
  int result = 0;
  // Keeps the most serious code, in the order 9, 8, 2, 1, 0. After 8 a later 2 changes nothing,
  // while 1 followed by 2 gives 2. checkout_job tries again for codes above 1.
  void raise(int r) {
    if (r == 9) result = 9;
    else if (r == 8 && result < 9) result = 8;
    else if (r == 2 && result < 3) result = 2;
    else if (r == 1 && result <= 1) result = 1;
  }
};

// Reduces rows to their first column, in place; a line without a delimiter stays as it is.
void VaultModule::cut_at_first(std::vector<std::string>& list) {
  for (auto& line : list) {
    const size_t cut = line.find(core::delimit);
    if (cut != std::string::npos) line.resize(cut);
  }
}

// Collects the candidates for checkout with one select per chosen pool or volume type and tags
// each row with its kind. The rows may be out of date by the time they are used, which is why
// checkout reads each volume again.
void VaultModule::getonsite(const VaultJob& job, std::vector<VaultLine>& list) {
  vtrace("Starting getonsite");
  const int vers = core::servarr().get(myid_).tsmvers;
  // Servers from 301 to 598 are asked for an empty location, the others for one that does not
  // begin with OFFSITE.
  const std::string L = vers >= 301 && vers <= 598 ? " and location is null" : " and location not like 'OFFSITE%'";
  // Leaves out volumes that cannot be carried to a vault: file and server device classes, and
  // virtual tape libraries.
  const std::string T =
      "  and devclass in (select devclass_name from devclasses where not devtype in ('FILE','SERVER') and"
      " library_name not in (select library_name from libraries where library_type='VTL'))";
  auto run = [&](const std::string& sql, int kind) {
    std::vector<std::string> out;
    submit(sql, out, true);
    for (auto& l : out) list.push_back({l, kind});
  };
  // Pool names are pasted into the select between quotes, so a name that is not a plain TSM name
  // is traced and skipped.
  auto checked_pools = [&](std::vector<std::string> pools) {
    std::vector<std::string> ok;
    for (auto& p : pools) {
      if (is_command_name(p)) ok.push_back(p);
      else vtrace("getonsite skips the pool \"" + p + "\" : not a plain TSM name");
    }
    return ok;
  };
  std::vector<std::string> copy;
  if (job.flag("COALLCOPY")) {
    std::vector<std::string> out;
    submit("select stgpool_name from stgpools where pooltype like 'COPY%' and devclass in (select devclass_name "
           "from devclasses where not devtype in ('FILE','SERVER'))",
           out, true);
    // Rows arrive with their delimiter, which must go before the names can be used as pool names.
    cut_at_first(out);
    copy = out;
  } else {
    copy = job.list("COCOPY");
  }
  std::string copy_tail;
  if (job.flag("COFULLCOPY")) copy_tail += " and status='FULL'";
  // The limit is added only when the value can be read as a threshold, and it is exclusive: with
  // 80, a volume at exactly 80 percent is not chosen.
  if (job.flag("COXXCOPYCHECK"))
    if (auto v = copy_threshold(job.value("COXXCOPYVALUE"))) copy_tail += " and pct_utilized>" + std::to_string(*v);
  // The column order is a contract with checkout, which takes cell 0 as the volume, 1 as the pool
  // and 5 as the device class. The other selects keep the device class sixth too; the one for
  // backupsets names location twice to fill the gap.
  const std::string head = "select distinct volume_name,stgpool_name,chg_time,status,pct_utilized,devclass_name from volumes where stgpool_name='";
  for (const auto& pool : checked_pools(copy))
    run(head + pool + "' and access<>'UNAVAILABLE' and access<>'OFFSITE' and status<>'EMPTY'" + copy_tail, 1);
  for (const auto& pool : checked_pools(job.list("COPRIM")))
    run(head + pool + "' and access<>'UNAVAILABLE'" + (job.flag("COFULLPRIM") ? " and status='FULL'" : ""), 2);
  if (job.flag("CODB"))
    run("select distinct volume_name,type,date_time,backup_series,volume_seq,devclass from volhistory where "
        "(type='BACKUPFULL' or type='BACKUPINCR')" + L + T, 3);
  if (job.flag("COSNAP"))
    run("select distinct volume_name,type,date_time,backup_series,volume_seq,devclass from volhistory where "
        "type='DBSNAPSHOT'" + L + T, 4);
  if (job.flag("COBACKUPSET"))
    run("select distinct volume_name,type,date_time,location,location,devclass from volhistory where "
        "type='BACKUPSET'" + L + T, 5);
  // The number of candidates still to do; checkout lowers it by one for each volume it takes out.
  set_status_int(2, static_cast<int32_t>(list.size()));
  vtrace("Ended getonsite");
}

// Lists what TSM believes to be off site. Copy-pool rows are accepted only when a separate count
// gives the same number, so a cut-off list is not mistaken for the whole. After five disagreements
// it returns false and leaves the list untouched; a bad code in a later select also returns false,
// but with the rows found so far in the list.
bool VaultModule::getvault(std::vector<VaultLine>& list) {
  vtrace("getvault starting");
  const std::string pools =
      " from volumes where stgpool_name in (select stgpool_name from stgpools stg, devclasses dev where "
      "stg.devclass=dev.devclass_name and dev.devtype<>'FILE') and access='OFFSITE'";
  std::vector<std::string> st1, st2;
  int rc1 = 0, rc2 = 0;
  long count = 999;
  bool agreed = false;
  for (int t = 0; t < 5 && !agreed; ++t) {
    rc1 = submit("select volume_name,stgpool_name,chg_time,status,pct_utilized,location" + pools, st1, true);
    rc2 = submit("select count(*)" + pools, st2, true);
    if (!st2.empty()) {
      try {
        const std::string c = st2[0].substr(0, st2[0].find(core::delimit));
        size_t used = 0;
        const long v = std::stol(c, &used);
        // The whole cell must be a number: stol alone would accept "12x" as 12.
        if (used == c.size()) count = v;
      } catch (const std::exception&) {
      }
    }
    vtrace(fmt::format("getvault 1,st1.count={} st2.strings[0]={}", st1.size(), count));
    agreed = static_cast<long>(st1.size()) == count;
  }
  if (!agreed) {
    vtrace("getvault 2,select error, aborting");
    return false;
  }
  // The rows may be none (11), but a count always yields a row, so only 0 is good for the second
  // select.
  bool ok = result_ok(rc1) && rc2 == 0;
  for (auto& l : st1) list.push_back({l, 1});
  vtrace(fmt::format("getvault copypool count : {}", st1.size()));
  // The order is fixed by the loop below, which gives entry k the kind k + 2: primary, database,
  // snapshot, backupset.
  const std::pair<const char*, const char*> rest[4] = {
      {"select volume_name,stgpool_name,chg_time,status,pct_utilized,location from volumes where "
       "access='UNAVAILABLE' and location like 'OFFSITE%'", "getvault primpool count : "},
      {"select volume_name,type,date_time,backup_series,volume_seq,location from volhistory where "
       "((type='BACKUPFULL' or type='BACKUPINCR') and location like 'OFFSITE%')", "getvault database count : "},
      {"select volume_name,type,date_time,backup_series,volume_seq,location from volhistory where "
       "(location like 'OFFSITE%' and type='DBSNAPSHOT')", "getvault snapshot count : "},
      {"select volume_name,type,date_time from volhistory where (type='BACKUPSET' and location like 'OFFSITE%')",
       "getvault backupset count : "}};
  bool bad = false;
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> out;
    if (!result_ok(submit(rest[k].first, out, true))) bad = true;
    for (auto& l : out) list.push_back({l, k + 2});
    vtrace(rest[k].second + std::to_string(out.size()));
  }
  if (bad) {
    vtrace("Exception, getvault got bad return code(s)");
    ok = false;
  }
  vtrace(fmt::format("getvault ended, returned : {}", list.size()));
  return ok;
}

// Puts "MANAGER:" before a command for a shared library, which sends it to the server that manages
// the library. Other library types are addressed directly.
std::string VaultModule::prefix_for(const std::string& libtype, const std::string& manager) const {
  return libtype == "SHARED" ? manager + ":" : std::string();
}

int VaultModule::poll_process(const std::string& prefix, const std::string& what, int every_ms, int first_ms,
                              int max_polls, bool terminable) {
  // 1 ended, 0 still running after the last poll, -1 stopped.
  if (first_ms > 0 && !pause(first_ms, terminable)) return -1;
  // Waits before each query, so a process is never looked for at once after its command. Any query
  // result of 0 or less counts as ended; a caller that must tell failure from absence has to read
  // again itself.
  for (int i = 0; i < max_polls; ++i) {
    if (!pause(every_ms, terminable)) return -1;
    core::WorkTable grid;
    if (query(prefix + what, grid) <= 0) return 1;
  }
  return 0;
}

void VaultModule::report_lines(std::vector<std::string>& list, const std::string& vol, const std::string& library,
                               const std::string& type, const std::string& status, const std::string& location) {
  const std::string dt = now_text();
  const char d = core::delimit;
  // The two lists have different column orders: the stored one ends with status and location,
  // while the report puts the location straight after the volume. A change to one does not carry
  // over to the other.
  va_checkout()->add(dt + d + vol + d + library + d + type + d + status + d + location + d + core::rowdelimit);
  list.push_back(dt + d + vol + d + location + d + library + d + type + d + status + d + core::rowdelimit);
}

// Runs the checkout of one volume and proves it from the library's inventory. True means the tape
// is out or is to be taken out by hand, so the caller may give it a vault slot. False with pending
// set means the outcome is unknown and the volume's TSM state must stay as it is; false alone
// means it is still in the library.
bool VaultModule::take_out(PassState& st, const VaultLine& cand, const std::string& vol, const std::string& library,
                           const std::string& libtype, int entry, const std::string& prefix, std::string& status,
                           int& result, bool& took_slot, bool& pending) {
  took_slot = false;
  pending = false;
  // A manual library has no command to run and no inventory to check, so the volume passes with an
  // instruction for the operator.
  if (libtype == "MANUAL") {
    status = kStatusManual;
    return true;
  }
  const LibraryEntry e = vault_tables().record(myid_).library(entry);
  const std::string R = libtype == "349X" ? " rem=y" : " rem=b";
  vtrace(fmt::format("Checkout : using library: {} libtype: {}   checkout method : {}", e.name, libtype, e.method));
  // A reference into the pass state, so the slots taken here also count for the volumes that
  // follow.
  int& used = st.used[static_cast<size_t>(entry)];
  std::string option;
  switch (e.method) {
    // Method 1 fills the i/o station and then checks out without moving the tape. With two slots,
    // the third volume gets " rem=n" and the pass result rises to at least 1.
    case 1:
      if (used < e.station_slots()) {
        option = R;
        status = kStatusToStation;
        ++used;
        took_slot = true;
      } else {
        option = " rem=n";
        status = kStatusLeftFull;
        st.raise(1);
      }
      break;
    // Method 2 insists on a slot: with none left the volume is not checked out at all, and code 9
    // asks for another pass once the station is emptied.
    case 2:
      if (used >= e.station_slots()) {
        write_vaultlog("library " + e.name + " has run out of i/o slots");
        status = kStatusNoSlots;
        st.raise(9);
        return false;
      }
      option = R;
      status = kStatusToStation;
      ++used;
      took_slot = true;
      break;
    // Method 3 leaves each tape inside the library, so no slot is counted.
    case 3:
      option = " rem=n";
      status = kStatusLeftManual;
      break;
    default:
      vtrace(fmt::format("Checkout : library {} has checkout method {}, {} is not checked out", e.name, e.method, vol));
      status = kStatusBadMethod;
      st.raise(8);
      return false;
  }
  // Clears the flag as well, so a slot cannot be returned twice.
  auto give_back = [&] {
    if (took_slot) --used;
    took_slot = false;
  };
  std::vector<std::string> out;
  if (submit(prefix + "checkout libv " + library + " " + vol + option + " checkl=no", out, true) != 0) {
    give_back();
    status = kStatusBadRc;
    st.raise(8);
    return false;
  }
  // The process decides, not a stop: a volume whose checkout may still run keeps its
  // transitional state and is settled from the server later (settle_interrupted).
  const int ended = poll_process(prefix, "select process_num from processes where process like 'CHECKOUT%'", 15000, 0,
                                 kProcessPolls, false);
  if (ended <= 0) {
    vtrace("Checkout : the CHECKOUT process of " + vol +
           (ended < 0 ? " was still running at the stop" : " did not end within the polls"));
    // The slot is not given back here because the tape may still arrive in the i/o station.
    status = kStatusPending;
    pending = true;
    st.raise(8);
    return false;
  }
  // After a bulk removal the activity log of the last minute is searched for message 8827, which
  // is taken to mean that the station had no room for the tape.
  if ((e.method == 1 || e.method == 2) && option == " rem=b") {
    std::vector<std::string> act;
    submit(prefix + "q act begint=-00:01 msgno=8827", act, true);
    if (!act.empty()) {
      // Marks the whole station as used, so the rest of the pass plans no more slots in this
      // library. The flag is cleared so that give_back cannot lower this count again.
      used = e.station_slots();
      took_slot = false;
      if (e.method == 1) {
        status = kStatusLeftFull;
        st.raise(1);
      } else {
        std::vector<std::string> o2;
        // Method 2 does not accept a tape left inside but checked out, so the volume is checked in
        // again as private. The inventory then decides: if it is listed, the checkout is undone
        // and 9 is raised; if not, it counts as out and must be removed by hand.
        submit(prefix + "checkin libv " + library + " search=y stat=priv vollist=" + vol +
                   (libtype == "SCSI" ? " checkl=b" : " checkl=no"),
               o2, true);
        if (poll_process(prefix, "select process_num from processes where process like 'CHECKIN%'", 15000, 0,
                         kProcessPolls, false) <= 0) {
          vtrace("Checkout : the CHECKIN process of " + vol + " had not ended, the volume is settled later");
          status = kStatusPending;
          pending = true;
          st.raise(8);
          return false;
        }
        core::WorkTable g;
        if (query(prefix + "select volume_name from libvolumes where volume_name='" + vol + "'", g) > 0) {
          status = kStatusNoSlots;
          st.raise(9);
          return false;
        }
        status = kStatusLeftManual;
        st.raise(1);
        return true;
      }
    }
  }
  // The command's result only says that a process started: the volume must have left the
  // library's inventory.
  core::WorkTable g;
  if (query(prefix + "select volume_name from libvolumes where volume_name='" + vol + "'", g) > 0) {
    vtrace("Checkout : " + vol + " is still in library " + library + " after its checkout");
    give_back();
    status = kStatusStillIn;
    st.raise(8);
    return false;
  }
  (void)cand;
  return true;
}

// Reads the volume's state again just before it is changed. The access word found is handed back
// so that checkout can restore it if the removal fails. Every doubt, including a failed select,
// means the volume is bypassed.
bool VaultModule::still_onsite(int kind, const std::string& vol, const std::string& libtype, const std::string& prefix,
                               std::string& access) {
  std::vector<std::string> out;
  if (kind == 1 || kind == 2) {
    const int got = rows_state(submit("select access,location from volumes where volume_name='" + vol + "'", out, true), out);
    if (got <= 0) {
      write_vaultlog(vol + (got < 0 ? " could not be read again and was bypassed by checkout"
                                    : " is no longer a storage pool volume and was bypassed by checkout"));
      return false;
    }
    const auto c = cells_of(out[0]);
    access = cell(c, 0);
    const std::string a = upper(access);
    // UNAVAIL also covers a volume that an earlier pass marked and has not settled yet, so it is
    // not checked out a second time.
    if (a.rfind("OFF", 0) == 0 || a.rfind("UNAVAIL", 0) == 0 || upper(cell(c, 1)).rfind("OFFSITE", 0) == 0) {
      write_vaultlog(vol + " is already off site or being checked out and was bypassed by checkout");
      return false;
    }
  } else {
    // Only a failed read or an OFFSITE location stops the volume here; finding no history rows
    // does not, and the inventory check below still applies.
    const int got = rows_state(submit("select location from volhistory where volume_name='" + vol + "'", out, true), out);
    if (got < 0) {
      write_vaultlog(vol + " could not be read again and was bypassed by checkout");
      return false;
    }
    for (const auto& l : out)
      if (upper(cell(cells_of(l), 0)).rfind("OFFSITE", 0) == 0) {
        write_vaultlog(vol + " is already off site and was bypassed by checkout");
        return false;
      }
  }
  if (libtype == "MANUAL") return true;  // a manual library keeps no inventory
  out.clear();
  const int in = rows_state(submit(prefix + "select volume_name from libvolumes where volume_name='" + vol + "'", out, true), out);
  if (in <= 0) {
    write_vaultlog(vol + (in < 0 ? " could not be found in the library's inventory and was bypassed by checkout"
                                 : " is not in the library's inventory and was bypassed by checkout"));
    return false;
  }
  return true;
}

// Called after each attempted volume and not just at the end of a pass, so that an interruption
// loses little of what was recorded.
void VaultModule::save_lists() {
  const bool inuse = core::servarr().get(myid_).inuse != 0;
  for (tvaufile* l : {va_content(), va_checkout(), va_log()})
    if (l) l->save(inuse);
}

// Finishes the books for a copy-pool volume that has left the library although its job never got
// that far: vault slot, TSM state, history, content list and checkout list.
bool VaultModule::settle_gone(const std::string& vol, const std::string& pool) {
  // Its own slot when the checkout got that far, else one of the server's default vault.
  int vault = -1, sl = -1;
  for (int v = 0; v < kVaults && vault < 0; ++v) {
    int s = -1;
    // The owner is checked too, because another server may have a volume of the same name in the
    // vault.
    if (vault_slots().vault(v).findvol(s, vol) && vault_slots().vault(v).getserv(s) == myid_) {
      vault = v;
      sl = s;
    }
  }
  const bool had_slot = vault >= 0;
  std::string location;
  if (had_slot) {
    location = slot_location(vault, sl);
  } else {
    const int dflt = vault_tables().record(myid_).int_(5);
    vault = usable_vault(dflt, dflt);
    location = vault_slots().vault(vault).putvol(vol, "copypool volume", myid_);
    vault_slots().vault(vault).findvol(sl, vol);
  }
  std::vector<std::string> out;
  if (submit("upd vol " + vol + " acc=offsite loc='" + location + "'", out, false) != 0) {
    // Only a slot taken in this call is given up again; one that was there before stays as it was.
    if (!had_slot) vault_slots().vault(vault).removevol(vol, sl);
    write_vaultlog("ISP refused the vault location of volume " + vol + first_line(out));
    return false;
  }
  write_vaultlog("updated copypool volume " + vol + " to offsite state after its interrupted checkout");
  addtohist(1, 0, pool);
  addtohist(1, 0, "Copypool total");
  addtohist(1, 0, "total");
  const auto content = va_content()->get();
  // The name may already be listed if the earlier job got as far as recording it.
  if (std::find(content.begin(), content.end(), vol) == content.end()) va_content()->add(vol);
  const char d = core::delimit;
  // The column after the volume is left empty because the library is not passed in here; the order
  // is otherwise that of report_lines.
  va_checkout()->add(now_text() + d + vol + d + d + type_text(1, pool) + d + "Checked out, settled after an interrupted checkout" +
                     d + location + d + core::rowdelimit);
  return true;
}

// Decides the fate of copy-pool volumes left at the temporary location. While a checkout process
// runs nothing is concluded; after that, a volume still in the inventory becomes readable again
// and one that is gone goes to settle_gone. Returns how many remain undecided, or 1 when the list
// itself could not be read.
int VaultModule::settle_interrupted(bool wait) {
  std::vector<std::string> vols;
  const int found = rows_state(
      submit(std::string("select volume_name,stgpool_name,devclass_name from volumes where access='UNAVAILABLE' and "
                         "location='") + kTemporary + "'",
             vols, true),
      vols);
  if (found <= 0) return found < 0 ? 1 : 0;
  vtrace(fmt::format("settle_interrupted : {} volume(s) at the temporary location", vols.size()));
  core::WorkTable libs;
  query("select r.devclass_name,r.library_name,l.library_type,l.primary_lib_mgr from libraries l,devclasses r "
        "where l.library_name=r.library_name",
        libs);
  int left = 0;
  for (const auto& line : vols) {
    const auto c = cells_of(line);
    const std::string vol = cell(c, 0), pool = cell(c, 1), devc = cell(c, 2);
    if (!is_command_name(vol)) {
      vtrace("settle_interrupted : the volume name "" + vol + "" is not a plain TSM name, skipped");
      ++left;
      continue;
    }
    InFlight guard(*this, vol);
    if (!guard.held() || stopping(false)) {  // a job of this module moves it now, or the module stops
      ++left;
      continue;
    }
    int row = 0;
    for (int r = 0; r < libs.row_count(); ++r)
      if (libs.cell(0, r) == devc) row = r;
    const std::string libtype = libs.row_count() > 0 ? libs.cell(2, row) : std::string();
    const std::string manager = libs.row_count() > 0 ? libs.cell(3, row) : std::string();
    if (libtype == "SHARED" && !is_command_name(manager)) {
      ++left;
      continue;
    }
    const std::string prefix = prefix_for(libtype, manager);
    // Only the process may say how the checkout ended.
    std::vector<std::string> out;
    // Both a running process and an unreadable process list leave the volume for later, since
    // either way the tape may still be moving.
    int running = rows_state(submit(prefix + kCheckoutProcesses, out, true), out);
    if (running != 0 && wait) {
      poll_process(prefix, kCheckoutProcesses, 15000, 0, kProcessPolls, false);
      out.clear();
      // Read again because poll_process may also end on a failed query or after its last poll.
      running = rows_state(submit(prefix + kCheckoutProcesses, out, true), out);
    }
    if (running != 0) {
      vtrace("settle_interrupted : " + vol + (running > 0 ? " waits for a CHECKOUT process that still runs"
                                                            : " : the processes could not be read") + ", settled later");
      ++left;
      continue;
    }
    out.clear();
    // A manual library has no inventory, so its volume is taken as already out.
    const int in = libtype == "MANUAL"
                       ? 0
                       : rows_state(submit(prefix + "select volume_name from libvolumes where volume_name='" + vol + "'",
                                           out, true),
                                    out);
    if (in < 0) {
      vtrace("settle_interrupted : the library inventory could not be read for " + vol + ", settled later");
      ++left;
    } else if (in > 0) {
      out.clear();
      if (submit("upd vol " + vol + " acc=readw loc='In library'", out, false) == 0) {
        write_vaultlog("updated copypool volume " + vol + " to readwrite state because its checkout was interrupted");
      } else {
        write_vaultlog("ISP refused to give volume " + vol + " back its library state" + first_line(out));
        ++left;
      }
    } else if (!settle_gone(vol, pool)) {
      ++left;
    }
  }
  vtrace(fmt::format("settle_interrupted : {} volume(s) left for later", left));
  save_lists();
  return left;
}

// One pass over all candidates: settle leftovers, choose the vault, then for each volume check it,
// mark it, take it out and record its slot. With lasttry set, volumes that failed are reported as
// well; before that they are left out because a further pass may still succeed. Returns the most
// serious code of the pass.
int VaultModule::checkout(const VaultJob& job, std::vector<std::string>& list, bool lasttry) {
  vtrace("Started checkout");
  PassState st;
  set_status(2, "");
  pause(2500);
  write_vaultlog("Starting checkout of vault volumes " + date_text());
  // Comes before the selection so that volumes returned to the library by it can be candidates in
  // this very pass.
  settle_interrupted(false);
  const tvaultrec rec = vault_tables().record(myid_);
  std::string why;
  // -1 in the job means the server's own default vault.
  const int wanted = job.covault() == -1 ? rec.int_(5) : job.covault();
  const int target = usable_vault(wanted, rec.int_(5), &why);
  if (!why.empty()) vtrace("Checkout : " + why);
  core::WorkTable libs;
  std::vector<VaultLine> cands;
  try {
    query("select r.devclass_name,r.library_name,l.library_type,l.primary_lib_mgr from libraries l,devclasses r "
          "where l.library_name=r.library_name",
          libs);
    tracegrid("Initial data: devclass,libraryname,librarytype,prim_libr_mgr", libs);
    getonsite(job, cands);
  } catch (const std::exception& e) {
    vtrace(std::string("Checkout setup exception: ") + e.what());
  }
  const std::string server = name_;
  for (const VaultLine& cand : cands) {
    // A stop takes effect between volumes; one that has been started is carried through to a
    // recorded state.
    if (stopping(false)) break;
    const auto c = cells_of(cand.line);
    const std::string vol = cell(c, 0), pool = cell(c, 1), devc = cell(c, 5);
    vtrace("Va_checkout : doing " + vol);
    // The name goes into commands and selects as it stands, so anything but a plain TSM name is
    // skipped before its first use.
    if (!is_command_name(vol)) {
      vtrace("Va_checkout : the volume name \"" + vol + "\" is not a plain TSM name, the line is skipped");
      continue;
    }
    std::string location = "?", library = "?";
    const std::string type = type_text(cand.kind, pool);
    vtrace("Devc=" + devc);
    vtrace("findlib trying to locate library based on device class: " + devc);
    int row = -1;
    for (int r = 0; r < libs.row_count(); ++r)
      if (libs.cell(0, r) == devc) {
        row = r;
        vtrace(fmt::format("findlib hit at position: {}", r));
      }
    if (row < 0) {
      vtrace(fmt::format("findlib had no hit, reslib={}", libs.row_count()));
      for (int r = 0; r < libs.row_count(); ++r)
        vtrace(fmt::format("{} cells[0,i]={} cells[1,i]={}", r, libs.cell(0, r), libs.cell(1, r)));
      row = 0;
    }
    vtrace(fmt::format("findlib is returning value: {}", row));
    vtrace(fmt::format("Libpoi={}", row));
    library = libs.row_count() > 0 ? libs.cell(1, row) : std::string();
    vtrace("Libr=" + library);
    if (library.empty()) {
      vtrace(vol + " was not inside a library and bypassed by checkout(library not located)");
      write_vaultlog(vol + " was not inside a library and bypassed by checkout");
      if (lasttry) report_lines(list, vol, library, type, "Volume was not inside a library and not checked out", location);
      continue;
    }
    int entry = 0;
    for (int i = 1; i <= kLibraries; ++i) {
      const LibraryEntry e = rec.library(i);
      if (e.defined && e.name == library) entry = i;
    }
    if (entry == 0) {
      write_vaultlog("library " + library + " has not been defined");
      if (lasttry) report_lines(list, vol, library, type, "Volume was inside an undefined library and not checked out", location);
      continue;
    }
    const std::string libtype = libs.cell(2, row), manager = libs.cell(3, row);
    const LibraryEntry e = rec.library(entry);
    vtrace(fmt::format("devc={} libr={} libmgr={} libtype={} free slots={}", devc, library, manager, libtype,
                       e.station_slots() - st.used[static_cast<size_t>(entry)]));
    if (!is_command_name(library) || (libtype == "SHARED" && !is_command_name(manager))) {
      vtrace("Va_checkout : the library or its manager is not a plain TSM name, " + vol + " is skipped");
      continue;
    }
    const std::string prefix = prefix_for(libtype, manager);
    // Tested before anything is changed in TSM, so a volume without a slot need not be marked and
    // restored. Method 1 is not stopped here because it can go on without a slot.
    if (e.method == 2 && st.used[static_cast<size_t>(entry)] >= e.station_slots()) {
      write_vaultlog("library " + library + " has run out of i/o slots");
      st.raise(9);
      if (lasttry) report_lines(list, vol, library, type, "Volume did not get a free slot and not checked out", location);
      continue;
    }
    // The candidate list may be stale (another run, an operator): the volume is read again.
    InFlight guard(*this, vol);
    if (!guard.held()) {
      vtrace("Va_checkout : " + vol + " is being handled by another job of this server, skipped");
      continue;
    }
    std::string access;
    if (!still_onsite(cand.kind, vol, libtype, prefix, access)) continue;
    std::vector<std::string> out;
    submit("q mo " + vol, out, true);
    // Any output at all is taken as a mount. The code 2 makes the job try again later.
    if (!out.empty()) {
      write_vaultlog(vol + " was mounted and bypassed by checkout");
      st.raise(2);
      if (lasttry) report_lines(list, vol, library, type, "Volume was mounted and not checked out", location);
      continue;
    }
    if (cand.kind == 1 || cand.kind == 2) {
      out.clear();
      // Doubles as a probe: the location is harmless for a volume that is in the library, and an
      // ANR2212 answer shows that the volume is in use. Database and backupset volumes live in the
      // volume history and are not updated here.
      submit("upd vol " + vol + " loc='In library'", out, false);
      if (std::any_of(out.begin(), out.end(), [](const std::string& l) { return l.rfind("ANR2212", 0) == 0; })) {
        write_vaultlog(vol + " was in use by ISP and bypassed by checkout");
        st.raise(2);
        if (lasttry) report_lines(list, vol, library, type, "Volume was in use by ISP and not checked out", location);
        continue;
      }
    }
    if (cand.kind == 1) {
      out.clear();
      // Written before the checkout command so that an interruption leaves a trace: the next pass
      // finds the volume by this access and location. If TSM refuses the mark, the checkout is not
      // started.
      if (submit("upd vol " + vol + " acc=unavail loc='" + kTemporary + "'", out, false) != 0) {
        write_vaultlog("ISP refused to update copypool volume " + vol + " to unavailable state" + first_line(out));
        st.raise(8);
        if (lasttry) report_lines(list, vol, library, type, kStatusTempRefused, location);
        continue;
      }
      write_vaultlog("updated copypool volume " + vol + " to unavailable state");
    }
    std::string status;
    int result = 0;
    bool took = false, pending = false;
    if (take_out(st, cand, vol, library, libtype, entry, prefix, status, result, took, pending)) {
      vault_tables().update_status(myid_, [](tvaultstatrec& s) { s.set_int(2, s.int_(2) - 1); });
      // Indexed by the candidate's kind, so entry 0 is only a filler.
      static constexpr const char* kSlotStatus[6] = {"", "copypool volume", "primary volume", "DBbackup volume",
                                                     "DBsnapshot volume", "Backupset volume"};
      // The slot is on disk before TSM hears of it (putvol saves the table).
      int vault_no = target, sl = -1;
      location = vault_slots().vault(target).putvol(vol, kSlotStatus[cand.kind], myid_);
      // The slot number is needed again below if TSM refuses the location and the slot has to be
      // freed.
      vault_slots().vault(target).findvol(sl, vol);
      out.clear();
      bool recorded = false;
      switch (cand.kind) {
        case 1:
          recorded = submit("upd vol " + vol + " acc=offsite loc='" + location + "'", out, false) == 0;
          if (recorded) {
            write_vaultlog("updated copypool volume " + vol + " to offsite state");
            addtohist(1, 0, pool);
            addtohist(1, 0, "Copypool total");
          }
          break;
        case 2:
          // A primary volume is kept as unavailable rather than offsite; getvault finds it by that
          // access together with a location that begins with OFFSITE.
          recorded = submit("upd vol " + vol + " acc=unavail loc='" + location + "'", out, false) == 0;
          if (recorded) {
            write_vaultlog("updated primary pool volume " + vol + " to unavailable state");
            addtohist(1, 0, pool);
            addtohist(1, 0, "prim. pool total");
          }
          break;
        default: {
          const std::string sel =
              cand.kind == 3 ? "select devclass from volhistory where (type='BACKUPFULL' or type='BACKUPINCR') and volume_name='"
              : cand.kind == 4 ? "select devclass from volhistory where type='DBSNAPSHOT' and volume_name='"
                               : "select devclass from volhistory where volume_name='";
          core::WorkTable g;
          // The history update names the device class, so it is read for this volume first.
          // Without a usable one no command is sent and the volume is handled as refused.
          const std::string dc = query(sel + vol + "'", g) > 0 ? g.cell(0, 0) : std::string();
          if (is_command_name(dc))
            recorded = submit("upd volh " + vol + " devc=" + dc + " lo='" + location + "'", out, false) == 0;
          else
            vtrace("Va_checkout : no usable device class for " + vol + " in the volume history");
          if (recorded) {
            write_vaultlog(cand.kind == 3   ? "updated database volume " + vol + " to offsite"
                           : cand.kind == 4 ? "updated dbsnapshot volume " + vol + " to offsite"
                                            : "updated backupset volume " + vol + " to offsite");
            addtohist(1, 0, cand.kind == 5 ? "Backupset" : "Database");
          }
          break;
        }
      }
      // History totals, content list and vendor line follow only when TSM has accepted the
      // location, so they do not name a volume whose slot is about to be released.
      if (recorded) {
        addtohist(1, 0, "total");
        report_lines(list, vol, library, type, status, location);
        va_content()->add(vol);
        if (job.flag("COIRONM")) add_vendor_line(rec.str(9) + "," + vol + ",P," + server);
      } else {
        // The tape has left the library, but TSM does not name the slot: the slot is not its
        // place. A copy-pool volume stays unavailable at the temporary location and is settled
        // again by the next pass or start.
        vault_slots().vault(vault_no).removevol(vol, sl);
        write_vaultlog("ISP refused the vault location of volume " + vol + first_line(out));
        st.raise(8);
        report_lines(list, vol, library, type, kStatusRefused, "");
      }
    } else if (pending) {
      // Neither a slot nor a return to the library is recorded, because either could prove wrong
      // when the process ends. The line is reported in every pass, as the volume is no longer a
      // candidate for the next one.
      write_vaultlog(vol + " is still being checked out by ISP; it stays unavailable until the checkout has ended");
      report_lines(list, vol, library, type, status, location);
    } else {
      // Only copy-pool volumes were set to unavailable, so only they need their former access
      // back: "READONLY" returns as "reado".
      if (cand.kind == 1) {
        out.clear();
        submit("upd vol " + vol + " acc=" + access_option(access) + " loc='In library'", out, false);
        write_vaultlog("updated copypool volume " + vol + " to readwrite state because checkout failed");
      }
      if (lasttry) report_lines(list, vol, library, type, status, location);
    }
    save_lists();
  }
  write_vaultlog("Ending checkout of vault volumes " + date_text());
  // Indexed by the pass result; the codes that raise does not produce have empty texts.
  static constexpr const char* kMessages[10] = {"", "Volumes were left for manual removal",
                                                "Volume(s) not checked out because they were mounted", "", "", "",
                                                "", "", "Checkout process had bad return code",
                                                "Empty the library's i/o station"};
  set_status(2, kMessages[st.result]);
  vtrace("Ended checkout");
  return st.result;
}

// Repeats checkout until a pass returns 0 or 1, for at most ten passes, with one list that grows
// across them, and then sends the report.
void VaultModule::checkout_job(const VaultJob& job) {
  set_status_int(0, 1);
  try {
    std::vector<std::string> list = {">1Vaulting status for " + name_ + " at " + date_text(),
                                     ">2The following volumes must be removed from the library and placed in the vault"};
    // The wait between passes is counted in periods of 30 seconds. With 4 periods the status shows
    // 120, 90, 60 and 30 seconds.
    const int w = job.wait_periods();
    for (int pass = 1; pass <= 10; ++pass) {
      if (stopping(true)) break;
      set_status(0, fmt::format("Checkout is running path {} of 10", pass));
      const int rc = checkout(job, list, pass == 10);
      vtrace(fmt::format("thread checkout execute, checkout gave rc={}", rc));
      if (rc <= 1 || pass == 10) break;
      bool go_on = true;
      for (int p = 0; p < w && go_on; ++p) {
        set_status(0, fmt::format("Checkout will retry in {} seconds", (w - p) * 30));
        // Short pauses keep the countdown current and let a stop end the wait early; the report is
        // still made from what was done.
        go_on = pause(30000, true);
      }
      if (!go_on) break;
    }
    set_status(0, "Waiting for next checkout");
    // The list begins with two heading lines, so the number of volume lines is its size less 2.
    // The second heading is rewritten now that this number is known.
    list[1] = fmt::format(">2The following volumes must be removed from the library and placed in the vault ({})",
                          list.size() - 2);
    // A report callback, when set, takes the place of the module's own report.
    if (report_) report_(myid_, true, list, job.value("DESC"));
    else reportcheckout(list, job.value("DESC"));
  } catch (const std::exception& e) {
    vtrace(std::string("checkout job exception : ") + e.what());
  }
  // Stands after the catch block, so the running mark is also cleared when a pass or the report
  // throws a standard exception.
  set_status_int(0, 0);
}

}  // namespace qorv::vaulting
