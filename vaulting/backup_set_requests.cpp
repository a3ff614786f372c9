// The backup-set and volume-statistics requests of the command server, and upload E.
#include "vaulting/backup_set_requests.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/log/trace.h"
#include "core/protocol/record_uploads.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/tdatetime.h"
#include "vaulting/backup_set_records.h"
#include "vaulting/backup_set_thread.h"
#include "vaulting/volume_stats.h"

namespace qorv::vaulting {

namespace {

using Request = core::VaultEntry::VaultRequest;
using Reply = core::VaultEntry::VaultReply;

// Slots index fixed arrays of core::kSlots entries, so kSlots itself is already out of range.
bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }

// The non-empty lines of a file; none when it is missing.
std::vector<std::string> file_lines(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return {};
  std::vector<std::string> out = core::split_text_lines(*bytes);
  // Blank lines would otherwise reach the client as empty status rows.
  std::erase_if(out, [](const std::string& l) { return l.empty(); });
  return out;
}

// W/A: the running thread's table, or this month's status file after the file of the same
// month a year before is deleted. The request's p4 carries the connection's trace tag.
void status_rows(const Request& req, Reply& reply) {
  const std::string& tag = req.p4;
  // A live run answers from memory, because its file is only as new as the last write. The files
  // are read only when no run is listed for the slot.
  if (backup_sets().getstatus(req.slot, reply.rows)) {
    core::trace(tag + " calling getstatus");
    return;
  }
  core::trace(tag + " getting status from files");
  auto dir = core::servdir(core::servarr().get(req.slot).name());
  // Without a server folder the rows stay as they are, and the caller still marks the request
  // answered.
  if (!dir) return;
  const auto d = platform::decode(platform::now());
  std::error_code ec;
  // The error_code overload keeps a missing old file from throwing. In March 2025 this removes
  // 20243busetstat.dat and then reads 20253busetstat.dat.
  std::filesystem::remove(busetstat_path(*dir, d.year - 1, d.month), ec);
  reply.rows = file_lines(busetstat_path(*dir, d.year, d.month));
}

}  // namespace

// Returns false only for a command it does not know, so the caller can tell "not mine" from
// "handled". Q/M and U/V concern all servers and are dealt with before the slot is checked; the
// other commands need a valid slot.
bool backup_set_request(const Request& req, Reply& reply) {
  const std::string& c = req.command;
  if (c == "Q/M") {
    if (auto g = volume_stats().global()) g->getdata(reply.rows);
    reply.answered = true;
    return true;
  }
  if (c == "U/V") {
    volume_stats().globalsum();
    return true;
  }
  const bool ours = c == "W/A" || c == "W/B" || c == "W/C" || c == "W/D" || c == "W/T" || c == "X/M" ||
                    c == "Q/A" || c == "Y/D";
  if (!ours) return false;
  // A known command with a bad slot counts as handled, but the reply is left untouched, answered
  // included.
  if (!in_range(req.slot)) return true;
  if (c == "W/A") {
    status_rows(req, reply);
    reply.answered = true;
  } else if (c == "W/B") {
    // p2 names the node. Here, as for W/C and W/T, start does nothing while the slot already has a
    // run.
    backup_sets().start(req.slot, BusetMode::OneNode, req.p2);
  } else if (c == "W/C") {
    backup_sets().start(req.slot, BusetMode::NotSucceeded);
  } else if (c == "W/D") {
    // This only sets a flag; the thread notices it at its next check and ends some time after this
    // request has returned.
    backup_sets().terminate(req.slot);
  } else if (c == "W/T") {
    backup_sets().start(req.slot, BusetMode::Full);
  } else if (c == "X/M") {
    reply.data = buset_table().record(req.slot).image().str();
    reply.answered = true;
  } else if (c == "Q/A") {
    if (auto v = volume_stats().server(req.slot)) v->getdata(reply.rows);
    reply.answered = true;
  } else if (c == "Y/D") {
    if (auto v = volume_stats().server(req.slot)) v->deletevol(req.p2);
  }
  return true;
}

// The order matters: lengths are clamped before the record is judged, and the slot is overwritten
// with the target slot before storing, whatever the image carried. The record enters the table
// before the save, so it is in use in memory even when the save fails and false is returned.
bool store_backup_set_record(const std::string& tag, const platform::RecordImage& img, int slot,
                             std::string* refusal) {
  if (!in_range(slot)) return false;
  tbusetrec rec(img);
  rec.clamp_lengths();
  if (const auto why = rec.refusal()) {
    core::trace(fmt::format("{} Z-data E refused : {}", tag, *why), true);
    return false;
  }
  rec.set_slot(slot);
  buset_table().set_record(slot, rec);
  if (!savebusetarr()) {
    // Only a failed save fills the refusal text; a bad slot or a refused record leaves it empty.
    if (refusal) *refusal = "Z-data E : busetarr.dat could not be saved";
    return false;
  }
  return true;
}

// Must run before the first upload E arrives, since this is what ties the letter to
// store_backup_set_record.
void register_backup_set_upload() {
  core::register_upload_store('E', [](const std::string& tag, const platform::RecordImage& img, int slot) {
    std::string refusal;
    const bool ok = store_backup_set_record(tag, img, slot, &refusal);
    return core::UploadOutcome{ok, {}, refusal};
  });
}

}  // namespace qorv::vaulting
