// The upload targets and the stores of the records the core keeps.
#include "core/protocol/record_uploads.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/protocol/control_files.h"
#include "core/protocol/file_policy.h"
#include "core/records/local_settings_record.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/registry/server_registry.h"
#include "core/wire/wire_format.h"

namespace qorv::core {

namespace {

// clang-format off
constexpr UploadTarget kTargets[] = {
  {'A', "settings record",                 2200,  -1,   false},
  {'B', "server record (update)",          848,   -1,   false},
  {'C', "server record (add)",             848,   -1,   false},
  {'D', "vault record",                    8492,  7728, false},
  {'E', "backup-set record",               460,   324,  false},
  {'F', "local settings record",           11144, 812,  true},
  {'G', "vault definitions",               12524, -1,   false},
  {'H', "support record",                  160,   -1,   false},
  {'I', "daily report definitions",        12060, -1,   false},
  {'J', "attention check table",           672,   -1,   false},
  {'K', "consolidated report definitions", 12060, -1,   false},
};
// clang-format on

bool is_mask(const std::string& s) { return s == kPasswordMask; }

// A record taken in memory whose file could not be written: the client hears so, and the event
// log names the file.
UploadOutcome save_failed(const std::string& tag, char zcmd, const std::string& file) {
  const std::string text = fmt::format("Z-data {} : {} could not be saved", zcmd, file);
  trace(tag + " " + text, true);
  eventlog('E', text);
  // A plain refusal in the stores returns an empty outcome, which the client still sees as "OK";
  // the text set here replaces that reply. The tag goes to the trace only.
  return {false, {}, text};
}

UploadOutcome saved_or_failed(bool saved, const std::string& tag, char zcmd, const std::string& file) {
  return saved ? UploadOutcome{true, {}, {}} : save_failed(tag, zcmd, file);
}

UploadOutcome store_settings(const std::string& tag, const platform::RecordImage& img, int) {
  tsetrec rec = tsetrec::from_image(img);
  // The report folder decides where report files are read and deleted by name: it stays under
  // the data path or a configured report root.
  std::string why;
  // Checked before the live record is touched, so a refused folder leaves both memory and disk as
  // they were.
  if (!report_folder_allowed(rec.report_folder(), &why)) {
    trace(tag + " Z-data A refused : the report folder \"" + shown_name(rec.report_folder()) + "\" : " + why, true);
    return {};
  }
  // Masked passwords are filled in from the live record before it is overwritten, since the
  // assignment would otherwise lose them. Each of the two is checked on its own, so one can change
  // while the other stays.
  setrec().update([&](tsetrec& live) {
    for (int k : {kSetrecSmtpPassword, kSetrecVendorPassword})
      if (is_mask(rec.str[static_cast<size_t>(k)])) rec.str[static_cast<size_t>(k)] = live.str[static_cast<size_t>(k)];
    live = rec;
  });
  // The save follows the change in memory: if it fails, the new settings are live although the
  // client is told they were not saved.
  return saved_or_failed(savesetrec(), tag, 'A', "settings.dat");
}

UploadOutcome store_server_update(const std::string& tag, const platform::RecordImage& img, int) {
  tservrec rec = tservrec::from_image(img);
  int slot;
  std::string err;
  bool restarted = false;
  {
    std::lock_guard<std::recursive_mutex> lock(registry_lock());
    // Target B has no slot offset in kTargets, so store_upload has not checked this index. The
    // range test must come before the lookup; the lock keeps the slot from changing between
    // reading its password and the update.
    if (rec.index >= 0 && rec.index < kSlots && is_mask(rec.password())) rec.password() = servarr().get(rec.index).password();
    slot = updateserver(rec, &err, &restarted);
  }
  if (slot < 0) {
    trace(tag + " Z-data B refused : " + err, true);
    return {};
  }
  // A rename has started the console under the new name already; a second start right after
  // would only cut short the connection attempt of the first.
  if (!restarted) restartconsole(slot);
  // With a valid slot, a text in err means the table was changed but not written; with a negative
  // slot it was the reason for the refusal above.
  return saved_or_failed(err.empty(), tag, 'B', "servrec.dat");
}

UploadOutcome store_server_add(const std::string& tag, const platform::RecordImage& img, int) {
  tservrec rec = tservrec::from_image(img);
  int slot;
  std::string err;
  {
    // The stored password of a same-named server is taken before addserver frees that server.
    std::lock_guard<std::recursive_mutex> lock(registry_lock());
    if (is_mask(rec.password())) {
      const int old = serverindex(rec.name());
      // A mask with no server of that name to take a password from becomes an empty password, so
      // the mask text itself is not stored as one.
      rec.password() = old >= 0 ? servarr().get(old).password() : std::string();
    }
    slot = addserver(rec, &err);
  }
  if (slot < 0) {
    trace(tag + " Z-data C : no slot taken" + (err.empty() ? std::string() : " : " + err), true);
    return {};
  }
  UploadOutcome out = saved_or_failed(err.empty(), tag, 'C', "servrec.dat");
  // The slot is captured by value because the call runs after this function has returned. It is
  // set after a failed save too, as the server then already holds its slot in memory.
  out.after_reply = [slot] { addconsole(slot); };
  return out;
}

// store_upload has already made sure that the slot is in range and holds a server.
UploadOutcome store_local_settings(const std::string& tag, const platform::RecordImage& img, int slot) {
  return saved_or_failed(savelocsetrec(slot, tlocsetrec::from_image(img)), tag, 'F',
                         servarr().get(slot).name() + "/locsetrec.dat");
}

UploadOutcome store_definitions(const std::string& tag, char zcmd, const char* file, GuardedDefinitions& defs,
                                bool (*save)(), const platform::RecordImage& img) {
  defs.set(dreparray_from_image(img));
  return saved_or_failed(save(), tag, zcmd, file);
}

// Entries run parallel to kTargets, so A is 0, F is 5 and K is 10; reordering that table would
// send records to the wrong store. Entries not set here stay empty until registered. The mutex
// guards the array.
struct Stores {
  std::mutex mu;
  std::array<UploadStore, std::size(kTargets)> store{};
  Stores() {
    store[0] = store_settings;
    store[1] = store_server_update;
    store[2] = store_server_add;
    store[5] = store_local_settings;
    store[8] = [](const std::string& tag, const platform::RecordImage& img, int) {
      return store_definitions(tag, 'I', "dreprec.dat", dreprec(), savedreprec, img);
    };
    store[10] = [](const std::string& tag, const platform::RecordImage& img, int) {
      return store_definitions(tag, 'K', "dreprecc.dat", dreprecc(), savedreprecc, img);
    };
  }
};

Stores& stores() {
  static Stores s;
  return s;
}

// Works by pointer distance, so t must be an element of kTargets itself, as upload_target returns
// it, and not a copy.
size_t index_of(const UploadTarget& t) { return static_cast<size_t>(&t - kTargets); }

}  // namespace

const UploadTarget* upload_target(char zcmd) {
  const char up = zcmd >= 'a' && zcmd <= 'z' ? static_cast<char>(zcmd - 'a' + 'A') : zcmd;
  for (const auto& t : kTargets)
    if (t.zcmd == up) return &t;
  return nullptr;
}

void register_upload_store(char zcmd, UploadStore store) {
  const UploadTarget* t = upload_target(zcmd);
  if (!t) return;
  std::lock_guard<std::mutex> l(stores().mu);
  stores().store[index_of(*t)] = std::move(store);
}

UploadOutcome store_upload(const std::string& tag, const UploadTarget& t, const std::string& bytes) {
  UploadStore store;
  {
    std::lock_guard<std::mutex> l(stores().mu);
    // Copied out so that the store runs without the lock: a slow save holds up no other upload,
    // and a store replaced meanwhile stays alive until its call ends.
    store = stores().store[index_of(t)];
  }
  const std::string head = fmt::format("{} Z-data {} refused : ", tag, t.zcmd);
  if (!store) {
    trace(head + "the " + t.record + " is not kept by this build", true);
    return {};
  }
  platform::RecordImage img(bytes.data(), bytes.size());
  int slot = -1;
  if (t.slot_offset >= 0) {
    slot = img.get_i32(static_cast<size_t>(t.slot_offset));
    // Must precede the servarr lookup below. For F the slot is read at byte 812; -1 and 31 are
    // both refused here.
    if (slot < 0 || slot >= kSlots) {
      trace(fmt::format("{}slot {} out of range", head, slot), true);
      return {};
    }
    if (t.slot_in_use && servarr().get(slot).inuse == 0) {
      trace(fmt::format("{}slot {} holds no server", head, slot), true);
      return {};
    }
  }
  return store(tag, img, slot);
}

}  // namespace qorv::core
