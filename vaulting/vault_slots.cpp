// The vault slot tables.
#include "vaulting/vault_slots.h"

#include <fmt/format.h>

#include <charconv>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::vaulting {

namespace {

// No separator is inserted, so datapath has to end with one. Vault 3 gives vaultdata3.dat.
std::string file_of(int id) { return core::env().datapath + "vaultdata" + std::to_string(id) + ".dat"; }

// Cuts a line into at most seven cells. Missing cells stay empty and text after the seventh
// delimiter is ignored, which is where a saved line carries its row mark.
SlotRow parse_row(const std::string& line) {
  SlotRow r{};
  size_t start = 0;
  for (size_t c = 0; c < r.size(); ++c) {
    const size_t end = line.find(core::delimit, start);
    if (end == std::string::npos) {
      // A last cell without a closing delimiter takes the rest of the line.
      if (start < line.size()) r[c] = line.substr(start);
      break;
    }
    r[c] = line.substr(start, end - start);
    start = end + 1;
  }
  if (!r[0].empty() && r[0].back() == core::rowdelimit) r[0].pop_back();
  return r;
}

}  // namespace

// The name is looked up at each call, so a renamed vault shows its new name only in texts made
// afterwards. Slot 7 is written as 00007.
std::string slot_location(int vault, int sl) {
  return fmt::format("OFFSITE in {} slot {:05d}", vault_tables().vault(vault).name(), sl);
}

std::string return_location(int vault, int sl) {
  return fmt::format("{} slot {:05d}", vault_tables().vault(vault).name(), sl);
}

// The file is read and parsed without the lock, which is taken only to swap the rows in. A missing
// or unreadable file gives an empty table.
void tvault::load() {
  const std::string path = file_of(id_);
  std::vector<SlotRow> rows;
  if (platform::file_exists(path)) {
    auto bytes = platform::read_file(path);
    if (bytes) {
      size_t start = 0;
      while (start < bytes->size()) {
        size_t nl = bytes->find('\n', start);
        std::string line = bytes->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines without a delimiter are skipped. A slot is addressed by its position and not by
        // its number cell, so the rows after a skipped line move up by one.
        if (line.find(core::delimit) != std::string::npos) rows.push_back(parse_row(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
  }
  std::unique_lock l(mu_);
  rows_ = std::move(rows);
  changed_ = false;
}

void tvault::save() {
  // Held through the write, so that the file is the table as it was traced.
  std::unique_lock l(mu_);
  save_locked();
}

// The caller must hold mu_ exclusively. The mutex is not recursive, so calling save() from a
// method that has the lock would deadlock.
void tvault::save_locked() {
  if (!changed_) return;
  std::string body;
  for (const auto& r : rows_) {
    for (const auto& c : r) body += c + core::delimit;
    body += core::rowdelimit;
    body += "\r\n";
  }
  core::trace(fmt::format("112 Saving vault{}", id_));
  std::string err;
  if (platform::save_file_atomic(file_of(id_), body, &err))
    changed_ = false;
  else
    core::trace(fmt::format("112 Vault{} could not be saved : {}", id_, err), true);
}

// sl is left alone when nothing is found. An empty vol matches the first empty slot, so callers
// have to rule that out.
bool tvault::findvol(int& sl, const std::string& vol) const {
  std::shared_lock l(mu_);
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i][1] == vol) {
      sl = static_cast<int>(i);
      return true;
    }
  return false;
}

std::string tvault::putvol(const std::string& vol, const std::string& typ, int tsm) {
  core::trace(fmt::format("112 Vault{} is putting {}", id_, vol));
  int sl = -1;
  {
    std::unique_lock l(mu_);
    // The whole table is searched for the volume before a free row is considered, or it could end
    // up in two slots. With slot 1 free and A00003 in slot 2, A00003 stays in slot 2.
    for (size_t i = 0; i < rows_.size() && sl < 0; ++i)
      if (rows_[i][1] == vol) sl = static_cast<int>(i);
    for (size_t i = 0; i < rows_.size() && sl < 0; ++i)
      if (rows_[i][1].empty()) sl = static_cast<int>(i);
    if (sl < 0) {
      rows_.push_back(SlotRow{});
      sl = static_cast<int>(rows_.size() - 1);
    }
    SlotRow& r = rows_[static_cast<size_t>(sl)];
    // Cells 5 and 6 are not touched, so a reused slot still tells which volume was there before.
    r[0] = std::to_string(sl);
    r[1] = vol;
    r[2] = platform::format_stamp(platform::now(), platform::format_settings());
    r[3] = std::to_string(tsm);
    r[4] = typ;
    changed_ = true;
    // On disk before the location that names the slot reaches TSM.
    save_locked();
  }
  return slot_location(id_, sl);
}

void tvault::updatevol(const std::string& vol, const std::string& stat, int sl) {
  core::trace(fmt::format("112 Vault{} is updating {}", id_, vol));
  std::unique_lock l(mu_);
  // The caller found sl under an earlier lock, so the slot is checked again under the lock that
  // makes the change.
  if (sl >= 0 && static_cast<size_t>(sl) < rows_.size() && rows_[static_cast<size_t>(sl)][1] == vol) {
    rows_[static_cast<size_t>(sl)][4] = stat;
    changed_ = true;
    save_locked();
  } else {
    core::trace(fmt::format("112 Vault{} update mismatch", id_));
  }
}

bool tvault::removevol(const std::string& vol, int sl) {
  core::trace(fmt::format("112 Vault{} is removing {}", id_, vol));
  std::unique_lock l(mu_);
  if (sl < 0 || static_cast<size_t>(sl) >= rows_.size() || rows_[static_cast<size_t>(sl)][1] != vol) {
    core::trace(fmt::format("112 Vault{} remove mismatch", id_));
    return false;
  }
  SlotRow& r = rows_[static_cast<size_t>(sl)];
  r[5] = vol;
  r[6] = platform::format_stamp(platform::now(), platform::format_settings());
  r[4] = "Slot is empty";
  r[1].clear();
  r[2].clear();
  r[3].clear();
  changed_ = true;
  save_locked();
  return true;
}

// Only the number, volume and status cells change; time and server stay as they were. The text is
// stored unchecked, so the caller has to vet it.
bool tvault::updateslot(const std::string& txt, int sl) {
  core::trace(fmt::format("112 Vault{} is manually updating slot {}", id_, sl));
  std::unique_lock l(mu_);
  if (sl < 0 || static_cast<size_t>(sl) >= rows_.size()) return false;
  SlotRow& r = rows_[static_cast<size_t>(sl)];
  r[0] = std::to_string(sl);
  r[1] = txt;
  r[4] = "Manually updated";
  changed_ = true;
  save_locked();
  return true;
}

std::optional<SlotRow> tvault::clearslot(int sl) {
  core::trace(fmt::format("112 Vault{} is manually updating slot {}", id_, sl));
  std::unique_lock l(mu_);
  if (sl < 0 || static_cast<size_t>(sl) >= rows_.size()) return std::nullopt;
  SlotRow& r = rows_[static_cast<size_t>(sl)];
  // The copy is returned because the old status and server, needed to decide about the TSM
  // location, are overwritten or cleared below.
  const SlotRow before = r;
  r[5] = before[1];
  r[6] = platform::format_stamp(platform::now(), platform::format_settings());
  r[4] = "Slot is empty";
  r[1].clear();
  r[2].clear();
  r[3].clear();
  changed_ = true;
  save_locked();
  return before;
}

void tvault::addemptylines() {
  std::unique_lock l(mu_);
  for (int i = 0; i < 20; ++i) {
    SlotRow r{};
    // The size before the push is the new row's index: nine rows continue with 9 and end with 28.
    r[0] = std::to_string(rows_.size());
    r[4] = "Manually added";
    rows_.push_back(r);
  }
  changed_ = true;
  save_locked();
}

// Only rows at the end are dropped. Empty rows between volumes stay, since removing one would
// shift the slots that TSM locations name.
void tvault::compressdata() {
  std::unique_lock l(mu_);
  const size_t before = rows_.size();
  while (rows_.size() > 1 && rows_.back()[1].empty()) rows_.pop_back();
  if (rows_.size() != before) changed_ = true;
  save_locked();
}

// Returns a copy, so the getters can use the row after the lock is released.
std::optional<SlotRow> tvault::row(int sl) const {
  std::shared_lock l(mu_);
  if (sl < 0 || static_cast<size_t>(sl) >= rows_.size()) return std::nullopt;
  return rows_[static_cast<size_t>(sl)];
}

int tvault::getserv(int sl) const {
  const auto r = row(sl);
  if (!r || (*r)[3].empty()) return 99;
  const std::string& t = (*r)[3];
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole cell must be a number: "1" gives 1, while "1x" gives 99.
  return ec == std::errc() && p == t.data() + t.size() ? v : 99;
}

std::string tvault::getstat(int sl) const {
  const auto r = row(sl);
  return r ? (*r)[4] : std::string();
}

std::string tvault::getvol(int sl) const {
  const auto r = row(sl);
  return r ? (*r)[1] : std::string();
}

double tvault::gettime(int sl) const {
  const auto r = row(sl);
  platform::TDateTime t = 0;
  if (!r || !platform::parse_datetime_fs((*r)[2], platform::format_settings(), t)) return 99999;
  return t;
}

// Appends to list without clearing it.
void tvault::getgrid1(std::vector<std::string>& list) const {
  std::shared_lock l(mu_);
  for (const auto& r : rows_) {
    std::string line;
    for (const auto& c : r) line += c + core::delimit;
    list.push_back(line + core::rowdelimit);
  }
}

int tvault::row_count() const {
  std::shared_lock l(mu_);
  return static_cast<int>(rows_.size());
}

std::vector<SlotRow> tvault::rows() const {
  std::shared_lock l(mu_);
  return rows_;
}

// Unlike the other changes this one is not written at once; it reaches the disk with the next
// save.
void tvault::set_rows(std::vector<SlotRow> rows) {
  std::unique_lock l(mu_);
  rows_ = std::move(rows);
  changed_ = true;
}

bool tvault::changed() const {
  std::shared_lock l(mu_);
  return changed_;
}

bool is_pool_status(const std::string& status) {
  // Each rfind at position 0 is a case-sensitive prefix test: "copypool volume" passes, "DBbackup
  // volume" and "Manually recalled" do not.
  return status.empty() || status.rfind("copy", 0) == 0 || status.rfind("prim", 0) == 0;
}

// The index doubles as the id that names the file. The tables sit behind pointers because a tvault
// holds a mutex and cannot be moved.
VaultSlots::VaultSlots() {
  for (int n = 0; n < kVaults; ++n) vaults_[static_cast<size_t>(n)] = std::make_unique<tvault>(n);
}

// A number outside the range gives vault 0, so the reference is valid for any n.
tvault& VaultSlots::vault(int n) { return *vaults_[static_cast<size_t>(n < 0 || n >= kVaults ? 0 : n)]; }

void VaultSlots::loadall() {
  for (auto& v : vaults_) v->load();
}

void VaultSlots::saveallvaults() {
  for (auto& v : vaults_) v->save();
}

// Each vault is locked only while it is searched, so the answer may be outdated when the caller
// acts on it. That is why removevol and updatevol compare the volume again.
bool VaultSlots::v_find_vol(const std::string& vol, int& vault, int& slot) {
  for (int n = 0; n < kVaults; ++n)
    if (vaults_[static_cast<size_t>(n)]->findvol(slot, vol)) {
      vault = n;
      core::trace("112 v_find_vol found volume " + vol);
      return true;
    }
  return false;
}

VaultSlots& vault_slots() {
  // Built on the first call, with empty tables until loadall runs.
  static VaultSlots s;
  return s;
}

}  // namespace qorv::vaulting
