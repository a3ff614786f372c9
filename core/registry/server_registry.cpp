// The registry operations. Each runs under the registry's lock; the per-slot objects are
// reached only through the subsystems' entry points, which later issues fill.
#include "core/registry/server_registry.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/registry/client_folder.h"
#include "core/registry/folder_rename.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// Changes the table of servers and keeps what hangs on it in step: the saved table, the server's
// folder, the client stanzas, and the slot's console, vault module and database. addserver clears
// entries of the same name through deleteserverinmem and then fills the first free slot.
// updateserver replaces a record in its slot, and for a new name it takes the slot's modules down,
// moves the folder and starts them again. The slot number ties all these parts together. Functions
// that get a slot from outside check its range before they touch the table.
constexpr int64_t kRenamePauseMs = 5000;  // lets the stopped modules let go of the folder

bool in_range(int slot) { return slot >= 0 && slot < kSlots; }

// Changes a to z only, whatever the locale, and leaves bytes above 0x7F alone.
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal when only the letter case of A to Z differs.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  return true;
}

// Joins without any check, so callers must first know that the name is a single path component.
std::string folder_of(std::string_view name) { return env().datapath + platform::cp1252_to_utf8(name); }

// Makes a refused name fit for a trace line: at most 100 bytes, with control characters replaced,
// so "a\nb" becomes "a?b" and cannot start a line of its own.
std::string printable(std::string_view name) {
  std::string s(name.substr(0, 100));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

// Puts the reason both in the trace and in *err, which may be null.
bool refuse(const char* who, const std::string& why, std::string* err) {
  trace(std::string(who) + " refused : " + why, true);
  if (err) *err = why;
  return false;
}

std::string name_of(int slot) { return servarr().get(slot).name(); }

// Empties a record in place; clearing inuse is what frees the slot for addserver. The index is
// left as it was.
void reset_deleted(tservrec& r, platform::TDateTime now) {
  for (auto& c : r.con) c.clear();
  r.port.clear();
  r.desc.clear();
  r.inuse = r.perm = r.temp = r.os390 = r.badlogon = 0;
  r.tsmvers = 0;
  r.lastacc = r.d1 = now;
  r.d2 = r.d3 = 0;
  // Flags 0 to 10 become 0 and flags 11 to 20 become 1.
  for (size_t i = 0; i <= 20; ++i) r.genbol[i] = i <= 10 ? 0 : 1;
  r.genint.fill(0);
}

// The table saved after a change that stays in memory either way: a failed save is told in *err
// while the slot is still returned.
void save_table(std::string* err) {
  if (!saveservers() && err) *err = "servrec.dat could not be saved";
}

}  // namespace

// Recursive because the operations call each other while they hold it: addserver calls
// deleteserverinmem, and updateserver calls stopconsole and startconsole. A plain mutex would
// deadlock there.
std::recursive_mutex& registry_lock() {
  static std::recursive_mutex m;
  return m;
}

// Accepts 1 to 80 characters from letters, digits, "_", "-" and ".". A slash can never pass, and
// "." and ".." are refused by name because their characters would be allowed.
bool is_plain_server_name(std::string_view name) {
  if (name.empty() || name.size() > 80 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int numservers() {
  return servarr().read([](const tservtable& t) {
    int n = 0;
    for (const auto& r : t) n += r.inuse ? 1 : 0;
    return n;
  });
}

// Looks through all slots without stopping, so among equal names the highest slot wins: with
// matches in 2 and 5 it returns 5. Slots not in use are skipped, and -1 means no match.
int serverindex(std::string_view name) {
  return servarr().read([&](const tservtable& t) {
    int found = -1;
    for (int s = 0; s < kSlots; ++s)
      if (t[s].inuse && platform::same_text(t[s].name(), name)) found = s;
    return found;
  });
}

int addserver(const tservrec& rec, std::string* err) {
  std::lock_guard l(registry_lock());
  trace(">>> Entering addserver");
  const std::string name = rec.name();
  // Comes before the delete below, so a refused name leaves the table as it was.
  if (!is_plain_server_name(name)) {
    refuse("addserver", "the server name \"" + printable(name) + "\" is not a plain name", err);
    trace(">>> Leaving addserver");
    return -1;
  }
  // Clears every entry in use under this name, so the server cannot end up in two slots. The new
  // record may land elsewhere: with the old one in slot 4 and slot 1 free, it goes to slot 1.
  deleteserverinmem(name);

  int slot = -1;
  servarr().update([&](tservtable& t) {
    // The test on slot ends the search at the first free one. If none is free, slot stays -1 and
    // the table is not changed.
    for (int s = 0; s < kSlots && slot < 0; ++s)
      if (!t[s].inuse) slot = s;
    if (slot < 0) return;
    tservrec& r = t[slot];
    r = rec;
    // The caller's index and state flags are overwritten, since they say nothing about the slot
    // just chosen.
    r.index = slot;
    r.emailalert = r.yellowalert = 0;
    r.badlogon = 0;
    r.inuse = 1;
    r.perm = r.temp = 0;
    r.lastacc = platform::now();
  });
  if (slot >= 0) {
    save_table(err);
    const std::string dir = folder_of(name);
    std::error_code ec;
    // A folder that is already there is kept with its contents. If creating one fails, that is
    // only traced and the server stays registered.
    if (!std::filesystem::exists(dir, ec)) {
      trace("creating directory  : " + platform::utf8_to_cp1252(dir));
      std::filesystem::create_directory(dir, ec);
      if (ec) trace("addserver cannot create " + platform::utf8_to_cp1252(dir) + " : " + ec.message(), true);
    }
    write_client_stanzas();
    // The slot's database was renewed by the delete or is still unloaded from the start.
    entries().core->load_database(slot);
  } else if (err) {
    *err = "no free server slot";
  }
  trace(">>> Leaving addserver");
  return slot;
}

int updateserver(const tservrec& rec, std::string* err, bool* console_started) {
  std::lock_guard l(registry_lock());
  // Set first, so the caller reads false after each early return.
  if (console_started) *console_started = false;
  trace(">>> Entering updateserver");
  const int slot = rec.index;
  if (!in_range(slot)) {
    refuse("updateserver", fmt::format("{} is no server slot", slot), err);
    trace(">>> Leaving updateserver");
    return -1;
  }
  // A copy, so the old name stays available after the record is replaced.
  const tservrec cur = servarr().get(slot);
  const std::string oldname = cur.name();
  const std::string newname = rec.name();
  if (!cur.inuse) {
    refuse("updateserver", fmt::format("slot {} is not in use", slot), err);
    trace(">>> Leaving updateserver");
    return -1;
  }
  // A stored name that is not plain may stay as it is; a new one must be plain.
  if (!is_plain_server_name(newname) && !(newname == oldname && is_safe_path_component(newname))) {
    refuse("updateserver", "the server name \"" + printable(newname) + "\" is not a plain name", err);
    trace(">>> Leaving updateserver");
    return -1;
  }
  tservrec next = rec;
  next.index = slot;

  SubsystemEntries& en = entries();
  // A name that differs only in the case of A to Z takes the short path at the end, without
  // stopping anything or moving the folder.
  if (!same_ascii_case(oldname, newname)) {
    trace("updateserver will attempt to rename from " + oldname + " to " + newname);
    // Console, vault module and database are all shut down before the rename, so that none of them
    // still works in the old folder while it moves.
    stopconsole(slot);
    // The folder moves with everything the console read until now.
    en.console->save_console_data(slot);
    // Set before the outcome is known, because both the failed and the successful rename start the
    // console again.
    if (console_started) *console_started = true;
    if (en.vault->has_vault_module(slot)) en.vault->stop_vault_module(slot);
    en.core->free_database(slot);
    // The registry lock is held during these five seconds, so other registry operations wait.
    platform::sleep_ms(kRenamePauseMs);

    std::string why;
    bool renamed = false;
    // An old stored name need not be plain, so it is checked before it becomes part of a path.
    if (is_safe_path_component(oldname)) {
      renamed = rename_noreplace(folder_of(oldname), folder_of(newname), &why);
    } else {
      why = "the old name is not a folder name";
    }
    // The new record is not stored in this case, so the old name and the old folder stay together.
    // What was stopped is started again, and the freed database is created anew.
    if (!renamed) {
      trace("updateserver could not rename from " + oldname + " to " + newname, true);
      trace("updateserver rename : " + why);
      if (en.vault->has_vault_module(slot)) en.vault->start_vault_module(slot);
      startconsole(slot);
      en.core->create_database(slot);
      trace(">>> Leaving updateserver");
      return slot;
    }
    trace("updateserver rename went OK");
    // Stored only after the folder has moved and before the modules start, so that they come up
    // under the new name.
    servarr().set(slot, next);
    save_table(err);
    write_client_stanzas();
    if (en.vault->has_vault_module(slot)) en.vault->start_vault_module(slot);
    startconsole(slot);
    en.core->rename_database(slot, oldname, newname);
    trace(">>> Leaving updateserver");
    return slot;
  }
  servarr().set(slot, next);
  save_table(err);
  write_client_stanzas();
  trace(">>> Leaving updateserver");
  return slot;
}

// Removes a server from the running service. The table is not saved here; addserver does that once
// the slot is filled.
void deleteserverinmem(std::string_view name) {
  std::lock_guard l(registry_lock());
  trace(">>> Entering deleteserverinmem");
  SubsystemEntries& en = entries();
  bool any = false;
  // Each pass clears inuse on the slot it found, so the next search returns another entry of that
  // name or -1. With duplicates in 2 and 5, slot 5 goes first and then slot 2.
  for (int slot = serverindex(name); slot >= 0; slot = serverindex(name)) {
    any = true;
    trace("deleteserverinmem doing server " + std::string(name));
    // Console and vault module are stopped and freed while the record still holds its data; the
    // reset comes after.
    if (en.console->has_console(slot)) {
      en.console->stop_console(slot);
      en.console->free_console(slot);
    }
    if (en.vault->has_vault_module(slot)) {
      en.vault->stop_vault_module(slot);
      en.vault->free_vault_module(slot);
    }
    const platform::TDateTime now = platform::now();
    servarr().update([&](tservtable& t) { reset_deleted(t[slot], now); });
    en.core->delete_database(slot);
    en.core->unload_min15_store(slot);
  }
  // One rewrite after the loop covers all removed slots, and none is made when nothing matched.
  if (any) write_client_stanzas();
  trace(">>> Leaving deleteserverinmem");
}

// Creates and starts both modules of a slot. The two are independent: if the console cannot be
// created, the vault module is still tried.
void addconsole(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(registry_lock());
  SubsystemEntries& en = entries();
  if (en.console->create_console(slot)) {
    en.console->start_console(slot);
  } else {
    trace("Exception doing console create : " + name_of(slot), true);
  }
  if (en.vault->create_vault_module(slot)) {
    en.vault->start_vault_module(slot);
  } else {
    trace("Exception doing vaultmod create : " + name_of(slot), true);
  }
}

// Creates the console if the slot has none and then starts it, so it works both after stopconsole
// and on a slot that never had one.
void startconsole(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(registry_lock());
  ConsoleEntry& c = *entries().console;
  const std::string name = name_of(slot);
  trace(">>> startconsole starting, serv=" + name);
  bool have = c.has_console(slot);
  if (!have) {
    trace(">>> startconsole cons=nil");
    have = c.create_console(slot);
    if (!have) trace("Exception doing console create : " + name, true);
  }
  if (have) c.start_console(slot);
  trace(">>> startconsole ended, serv=" + name);
}

// Stops the console but does not free it, so startconsole can start the same one again.
void stopconsole(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(registry_lock());
  ConsoleEntry& c = *entries().console;
  const std::string name = name_of(slot);
  trace(">>> stopconsole stopping, serv=" + name);
  if (c.has_console(slot)) {
    c.stop_console(slot);
  } else {
    trace(">>> stopconsole cons=nil");
  }
  trace(">>> stopconsole ended, serv=" + name);
}

void restartconsole(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(registry_lock());
  ConsoleEntry& c = *entries().console;
  // Unlike startconsole, this does not create a missing console; such a slot is left alone.
  if (!c.has_console(slot)) return;
  c.stop_console(slot);
  c.start_console(slot);
}

}  // namespace qorv::core
