// Operations on the server registry `servarr`: counting and looking up servers, adding,
// changing (with the rename of the server folder) and deleting one, and the wrappers that
// create, start and stop a slot's console and vault modules.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "core/records/server_record.h"

namespace qorv::core {

// The registry's lock: every operation below holds it while it changes the table or the
// per-slot objects (re-entrant: addserver deletes a same-named server under it).
std::recursive_mutex& registry_lock();

// A name a client may give a server: 1 to 80 letters, digits, "_", "-" and ".", not "." or "..".
bool is_plain_server_name(std::string_view name);

// `numservers`: the slots in use.
int numservers();
// `serverindex`: the slot of the in-use server of that name without regard to case (the last
// of several), -1 when none.
int serverindex(std::string_view name);

// `addserver`: a server of the same name is removed first; the record goes into the lowest free
// slot (index, alert counts, flags and last access set), servrec.dat is saved, the server
// folder made and the slot's database loaded. Returns the slot, or -1 when no slot is free or
// the record was refused (not a plain name; *err says why, nothing changed). When the slot was
// taken but servrec.dat could not be saved, *err says so and the slot is returned.
int addserver(const tservrec& rec, std::string* err = nullptr);

// `updateserver`: applies the record to the slot of its `index`. A new name (other than in
// letter case only) renames the server folder first, never onto an existing folder; a failed
// rename keeps the old record and restarts the slot's modules. Returns the slot, or -1 when
// refused (no such slot, slot not in use, a new name that is not plain; nothing changed). A
// save of servrec.dat that fails is told in *err as for addserver. *console_started says
// whether the slot's console was stopped and started again here (a rename, done or failed);
// the console's data is saved before the folder is renamed.
int updateserver(const tservrec& rec, std::string* err = nullptr, bool* console_started = nullptr);

// `deleteserverinmem`: frees every in-use slot of that name: its console and vault modules,
// its database and 15-minute store, and resets the record. servrec.dat is not written (the
// caller saves); the server's files stay on disk.
void deleteserverinmem(std::string_view name);

// `addconsole`: creates and starts the slot's console module and vault module.
void addconsole(int slot);
// `startconsole`: starts the slot's console, creating its module when missing.
void startconsole(int slot);
// `stopconsole`: stops the slot's console when it has one.
void stopconsole(int slot);
// `restartconsole`: stops and starts the slot's console (nothing when it has none).
void restartconsole(int slot);

}  // namespace qorv::core
