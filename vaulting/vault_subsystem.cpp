// The vault entry points over the table of vault modules, the uploads D and G and the vault
// requests of the command server.
#include "vaulting/vault_subsystem.h"

#include <fmt/format.h>

#include "core/log/trace.h"
#include "core/protocol/record_uploads.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/row_text.h"
#include "core/wire/wire_format.h"
#include "vaulting/backup_set_records.h"
#include "vaulting/backup_set_requests.h"
#include "vaulting/backup_set_thread.h"
#include "vaulting/vault_slots.h"
#include "vaulting/vendor_list.h"
#include "vaulting/vendor_upload.h"
#include "vaulting/volume_stats.h"

namespace qorv::vaulting {

namespace {

bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }

// How long the stop and a server's delete wait for a backup-set thread (real time).
constexpr int64_t kBackupSetStopMs = 20'000;

// Every line gets its own line end, the last one included; no lines give an empty text.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Vault names go into TSM locations inside quotes and into list cells.
bool plain_vault_name(const std::string& n) {
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7f || c == '\'' || c == '"') return false;
  return true;
}

}  // namespace

// The library sync and the manual checkin share ownership of the one VaultServers, so it lives
// until the last of the three lets go of it.
VaultSubsystem::VaultSubsystem(TsmFactory tsm)
    : servers_(std::make_shared<VaultServers>(std::move(tsm))),
      sync_(std::make_shared<LibrarySync>(servers_)),
      mancheckin_(std::make_shared<ManualCheckin>(servers_)) {}

// Only asks both workers to stop. The waiting is done by stop_mancheckin_thread.
VaultSubsystem::~VaultSubsystem() {
  mancheckin_->request_stop();
  sync_->request_stop();
}

// With query and module this lets the subsystem pass itself to the slot operations as their
// SlotServers.
int VaultSubsystem::submit(const char* tag, int slot, const std::string& cmd) {
  return servers_->submit(tag, slot, cmd);
}

int VaultSubsystem::query(const char* tag, int slot, const std::string& sql, core::WorkTable& grid) {
  return servers_->query(tag, slot, sql, grid);
}

void VaultSubsystem::queuemancheckin(int slot, const std::string& line) { mancheckin_->queuemancheckin(slot, line); }
void VaultSubsystem::start_mancheckin_thread() { mancheckin_->start(); }

// Stops the library sync as well as the manual checkin. Both are asked before either is waited
// for, so they wind down at the same time.
void VaultSubsystem::stop_mancheckin_thread() {
  mancheckin_->request_stop();
  sync_->request_stop();
  mancheckin_->stop();
  sync_->stop();
}

void VaultSubsystem::start_due_vault_jobs(int slot) {
  // A module that exists but was not started runs no jobs.
  if (auto m = module(slot); m && m->started()) m->checkschedjobs();
}

void VaultSubsystem::start_library_sync() { sync_->startsync(); }

std::shared_ptr<VaultModule> VaultSubsystem::module(int slot) const { return servers_->module(slot); }

bool VaultSubsystem::create_vault_module(int slot) { return servers_->create(slot); }

bool VaultSubsystem::has_vault_module(int slot) { return module(slot) != nullptr; }

void VaultSubsystem::start_vault_module(int slot) {
  if (auto m = module(slot)) m->start(slot);
}

void VaultSubsystem::stop_vault_module(int slot) {
  if (auto m = module(slot)) m->stop();
}

// The backup-set thread of the slot is stopped before the module is released. If it does not end
// within 20 seconds, that is traced and the release goes ahead.
void VaultSubsystem::free_vault_module(int slot) {
  if (!in_range(slot)) return;
  if (!backup_sets().stop(slot, kBackupSetStopMs))
    core::trace(fmt::format("108 the backup-set thread of slot {} did not end in time", slot), true);
  servers_->release(slot);
}

void VaultSubsystem::save_vault_logs(int slot) {
  if (auto m = module(slot)) m->savelogs();
}

void VaultSubsystem::load_vault_records() {
  loadvaultarr();
  initvaultstat();
  loadvaultctrl();
}

void VaultSubsystem::load_slot_tables() { vault_slots().loadall(); }
void VaultSubsystem::save_slot_tables() { vault_slots().saveallvaults(); }
void VaultSubsystem::create_vendor_list() { vaulting::create_vendor_list(); }
void VaultSubsystem::save_free_vendor_list() { free_vendor_list(); }
void VaultSubsystem::save_vendor_list() { vaulting::save_vendor_list(); }

void VaultSubsystem::upload_vendor_list() { send_iron_mountain(); }

void VaultSubsystem::convert_old_vault_records() {
  for (int s = 0; s < core::kSlots; ++s) {
    // Converts only where the slot has a module, its server is in use and field 1 of its record is
    // below kLayoutCurrent.
    auto m = module(s);
    if (m && core::servarr().get(s).inuse && vault_tables().record(s).int_(1) < kLayoutCurrent)
      m->convert_from_pre63();
  }
}

void VaultSubsystem::vault_daily_cleanup(int slot) {
  if (auto m = module(slot)) m->cleanup();
}

void VaultSubsystem::getvaultcounts(int slot) {
  if (auto m = module(slot)) m->getvaultcounts();
}

void VaultSubsystem::savehist(int slot) {
  if (auto m = module(slot)) m->savehist();
}

void VaultSubsystem::create_volume_stats() { volume_stats().create_all(); }
void VaultSubsystem::free_volume_stats() { volume_stats().free_all(); }
void VaultSubsystem::load_backup_sets() { loadbusetarr(); }

void VaultSubsystem::stop_backup_set_threads() {
  if (!backup_sets().stop_all(kBackupSetStopMs)) core::trace(">>> servicestop: backup-set threads still running", true);
}

void VaultSubsystem::sum_global_volume_stats() { volume_stats().globalsum(); }

void VaultSubsystem::check_backup_set_start(int slot, int year, int month, int day, int weekday, int hour) {
  backup_sets().busetcheckstart(slot, year, month, day, weekday, hour);
}

void VaultSubsystem::do_daily_check(int slot) {
  // Made on the first call and then shared by the checks of all slots.
  static const auto tsm = tagged_channel_tsm("107");
  volume_stats().do_daily_check(slot, *tsm);
}

void VaultSubsystem::startthread(int slot, const std::string& job) {
  if (auto m = module(slot)) m->startthread(job);
  else core::trace(fmt::format("110 startthread for slot {} : the slot has no vault module", slot));
}

// Handles a command in stages, each asking for more than the one before: first what needs no
// server, then what needs a valid slot, and last what needs a started module. A new command has to
// go into the stage whose conditions it relies on. A return that leaves answered unset means the
// request was not served.
void VaultSubsystem::vault_request(const VaultRequest& req, VaultReply& reply) {
  if (backup_set_request(req, reply)) return;
  const std::string& c = req.command;
  if (c == "X/U") {
    reply.data = vaultctrl_image(vault_tables().vaults()).str();
    reply.answered = true;
    return;
  }
  if (c == "Y/A") {
    int n = 0;
    try {
      // Text that is no number leaves n at 0 and so asks about vault 0.
      n = std::stoi(req.p2);
    } catch (const std::exception&) {
    }
    const auto servers = core::servarr().snapshot();
    bool used = false;
    // A vault is in use when a server in use has it as its default, field 5 of the record. If such
    // a server has 2 there, p2 "2" gets INUSE.
    for (int s = 0; s < core::kSlots && !used; ++s)
      used = servers[static_cast<size_t>(s)].inuse && vault_tables().record(s).int_(5) == n;
    reply.data = used ? "INUSE" : "OK";
    reply.answered = true;
    return;
  }
  if (c == "T/A" || c == "T/C" || c == "O/T") {
    if (c == "T/A") send_iron_mountain();
    else if (c == "T/C") add_vendor_file(req.p2);
    else reply.data = crlf_lines(vendor_lines());
    // T/A and T/C are carried out but not marked as answered; only O/T returns data.
    reply.answered = c == "O/T";
    return;
  }
  // From here on the slot must be valid, even for commands such as V/M and V/D that take their
  // vault from p2.
  if (!in_range(req.slot)) return;
  if (c == "V/Z") {
    // Split once and stored on every started server in use. The request counts as answered even if
    // there is none.
    const auto lines = core::split_text_lines(req.p3);
    for (int s = 0; s < core::kSlots; ++s)
      if (auto m = module(s); m && m->started() && core::servarr().get(s).inuse) m->savevaultfile(req.p2, lines);
    reply.answered = true;
    return;
  }
  if (c == "V/M") {
    reply.answered = true;
    // A bad vault number falls back to vault 0 here, whereas V/D, V/P and V/N change nothing on
    // one.
    vault_slots().vault(vault_number(req.p2).value_or(0)).getgrid1(reply.rows);
    return;
  }
  if (c == "V/D" || c == "V/P" || c == "V/N" || c == "V/O" || c == "V/T" || c == "V/U") {
    // Set before the operation runs, and the bool results below are dropped. After a refused V/N
    // the client gets an answered reply without rows and sees the outcome only by reading the
    // table again.
    reply.answered = true;
    if (c == "V/D") {
      compressvault(req.p2);
    } else if (c == "V/P") {
      addemptyslots(req.p2);
    } else if (c == "V/N") {
      setslot(*this, req.p2, req.p3, req.p4);
    } else if (c == "V/O") {
      // An empty name is ruled out first because the search would match the first empty slot. No
      // row in the reply means the volume was not found.
      int vault = 0, sl = 0;
      if (!req.p2.empty() && vault_slots().v_find_vol(req.p2, vault, sl))
        reply.rows.push_back(core::row_line({vault_tables().vault(vault).name(), std::to_string(sl)}));
    } else if (c == "V/T") {
      reply.rows.push_back(core::row_line({movetoslot(*this, req.p2)}));
    } else {
      emptyslot(*this, req.p2);
    }
    return;
  }
  if (c == "V/S" || c == "V/X") {
    reply.answered = true;
    // The request's slot goes along as the server to use when the volume is in no slot, as its own
    // row then cannot supply one.
    const std::string msg = c == "V/S" ? movetoonsite(*this, req.p2, req.slot) : recallvol(*this, req.p2, req.slot);
    reply.rows.push_back(core::row_line({msg}));
    return;
  }
  if (c == "X/L") {
    tvaultrec r = vault_tables().record(req.slot);
    // Masks the password in a local copy; the stored record keeps it. store_vault_record
    // recognises the mask when the record comes back.
    r.set_str(2, std::string(core::kPasswordMask));
    reply.data = r.image().str();
    reply.answered = true;
    return;
  }
  if (c == "V/J") {
    // Writes the same two texts, cut to 255 bytes each, into the record of every server, not just
    // the one asked for.
    vault_tables().update_records([&](auto& t) {
      for (auto& r : t) {
        r.set_str(5, req.p2.substr(0, 255));
        r.set_str(6, req.p3.substr(0, 255));
      }
    });
    savevaultarr();
    reply.answered = true;
    return;
  }
  // May be null: X/R copes with that, and the check after it protects the commands that follow.
  auto m = module(req.slot);
  if (c == "X/R") {
    // Answers before the started check, so a slot with a stopped module still gets its status.
    // Without a module or a return list the count is 0.
    const int32_t n = m && m->va_return() ? static_cast<int32_t>(m->va_return()->count()) : 0;
    // The count must be stored before the image is taken, or the reply would carry the previous
    // one.
    vault_tables().update_status(req.slot, [&](tvaultstatrec& s) { s.set_int(3, n); });
    reply.data = vault_tables().status(req.slot).image().str();
    reply.answered = true;
    return;
  }
  if (!m || !m->started()) return;
  // Set in advance for all the commands below; the final else takes it back for an unknown one.
  reply.answered = true;
  if (c == "V/A") {
    std::vector<VaultLine> list;
    m->getvault(list);
    for (auto& l : list) reply.rows.push_back(l.line);
  } else if (c == "V/B") {
    reply.rows = m->va_checkin()->get();
  } else if (c == "V/K") {
    reply.rows = m->va_checkout()->get();
  } else if (c == "V/L") {
    reply.rows = m->va_return()->get();
  } else if (c == "V/R") {
    m->va_return()->remove_volume(req.p2);
  } else if (c == "V/C") {
    std::string why;
    // A row comes back only when the start failed and gave a reason, so an empty reply does not
    // prove that the job runs.
    if (!m->startthread(req.p2, &why) && !why.empty()) reply.rows.push_back(core::row_line({why}));
  } else if (c == "V/W") {
    m->terminatethread();
  } else if (c == "V/Y") {
    m->deletejob(req.p2);
  } else if (c == "V/Q") {
    m->assign_slots();
  } else if (c == "V/V") {
    m->buildrecoveryplan();
  } else if (c == "U/G" || c == "U/H") {
    std::vector<std::string> lines;
    if (c == "U/G") m->testftp(lines);
    else m->testwinaccess(lines);
    reply.data = crlf_lines(lines);
  } else if (c == "V/E") {
    m->resendreport(req.p2);
  } else if (c == "V/F") {
    m->printremovelist();
  } else if (c == "V/G") {
    m->printvaultlog();
  } else if (c == "V/H") {
    m->printreturnlist();
  } else if (c == "V/I") {
    m->printvaultcontent();
  } else if (c == "O/R") {
    std::vector<std::string> lines;
    m->getvaultfile(req.p3, lines);
    reply.data = crlf_lines(lines);
  } else if (c == "P/L") {
    m->savevaultfile(req.p2, core::split_text_lines(req.p3));
  } else if (c == "Q/K") {
    // Only the first letter counts, in either case. An empty p2 gives a null character that
    // matches no branch, so the reply is answered without rows. The cast is needed because toupper
    // is undefined for negative values.
    const char k = req.p2.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(req.p2[0])));
    if (k == 'A') reply.rows.push_back(core::row_line({m->getjobname()}));
    else if (k == 'B') m->getjoblist(reply.rows);
    else if (k == 'C') m->getcheckoutlist(req.p3, reply.rows);
  } else if (c == "O/S") {
    reply.data = crlf_lines(m->va_log()->get());
  } else if (c == "X/Z/G") {
    std::vector<std::string> lines;
    m->gettrace(lines);
    reply.data = crlf_lines(lines);
  } else {
    reply.answered = false;
  }
}

// Takes over one server's uploaded record. The table is changed before the file is written, so
// after a failed save the new record stays in memory although the answer is false. refusal may be
// null, and a bad slot returns false without a text.
bool store_vault_record(const std::string& tag, const platform::RecordImage& img, int slot, std::string* refusal) {
  if (!in_range(slot)) return false;
  tvaultrec rec(img);
  // The string lengths are limited before any string of the uploaded image is read.
  rec.clamp_lengths();
  // A client that got the record through X/L sends the mask back if the password was not edited.
  // The stored password is put in its place, or saving any other field would overwrite it with the
  // mask.
  if (rec.str(2) == core::kPasswordMask) rec.set_str(2, vault_tables().record(slot).str(2));
  // The slot of the request overrides whatever number the image carries.
  rec.set_int(13, slot);
  vault_tables().set_record(slot, rec);
  if (!savevaultarr()) {
    if (refusal) *refusal = "Z-data D : vaultarr.dat could not be saved";
    return false;
  }
  return true;
}

// Takes all vault definitions from one image, in which they lie back to back: definition n starts
// at n times kVaultdefSize. They are gathered in a local array first, so a bad name in vault 30
// leaves vaults 0 to 29 unchanged too. That refusal is only traced; the refusal text is set just
// for a failed save.
bool store_vault_definitions(const std::string& tag, const platform::RecordImage& img, std::string* refusal) {
  std::array<tvaultdef, kVaults> defs;
  for (int n = 0; n < kVaults; ++n) {
    defs[static_cast<size_t>(n)] = tvaultdef(img, static_cast<size_t>(n) * kVaultdefSize);
    defs[static_cast<size_t>(n)].clamp_lengths();
    if (!plain_vault_name(defs[static_cast<size_t>(n)].name())) {
      core::trace(fmt::format("{} Z-data G refused : the name of vault {} holds a quote or a control character", tag, n),
                  true);
      return false;
    }
  }
  vault_tables().set_vaults(defs);
  if (!savevaultctrl()) {
    if (refusal) *refusal = "Z-data G : vaultctrl.dat could not be saved";
    return false;
  }
  return true;
}

void install_vault_subsystem() {
  // Static because the entry table keeps a plain pointer to it, which must stay valid after this
  // function returns.
  static VaultSubsystem sub;
  core::entries().vault = &sub;
  register_backup_set_upload();
  core::register_upload_store('D', [](const std::string& tag, const platform::RecordImage& img, int slot) {
    std::string refusal;
    const bool ok = store_vault_record(tag, img, slot, &refusal);
    return core::UploadOutcome{ok, {}, refusal};
  });
  // The definitions belong to no single server, so the slot of the upload is ignored.
  core::register_upload_store('G', [](const std::string& tag, const platform::RecordImage& img, int) {
    std::string refusal;
    const bool ok = store_vault_definitions(tag, img, &refusal);
    return core::UploadOutcome{ok, {}, refusal};
  });
}

}  // namespace qorv::vaulting
