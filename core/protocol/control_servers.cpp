// The control family's server controls: error and attention flags, statistics, delete, offline
// and online by choice, commands started without waiting, and the script mail.
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel/file_job.h"
#include "core/log/trace.h"
#include "core/protocol/control_files.h"
#include "core/protocol/control_handlers.h"
#include "core/records/server_record.h"
#include "core/registry/server_registry.h"
#include "core/scriptmail/script_mail.h"
#include "platform/clock.h"

namespace qorv::core {

namespace {

// The vault lists of a server, deleted with it.
constexpr const char* kVaultLists[] = {"vaultcontent.txt", "return_from_vault.txt", "checkout.log", "checkin.txt",
                                       "vault.txt"};

}  // namespace

void command_a(CommandContext& c) {
  servarr().update([&](tservtable& t) { t[static_cast<size_t>(c.slot)].yellowalert = 0; });
}

// D: the server named in p1 (not F1). Its vault lists go first, then every slot of that name;
// the server table is saved last, also when no server had the name.
void command_d(CommandContext& c) {
  const std::string& name = c.req.p(1);
  trace(c.tag + " deleting server : " + name);
  std::lock_guard<std::recursive_mutex> lock(registry_lock());
  const int slot = serverindex(name);
  if (slot >= 0) {
    if (const auto vault = server_folder(servarr().get(slot).name(), true)) {
      for (const char* file : kVaultLists) {
        try {
          delete_file(*vault + file);
        } catch (const std::exception& e) {
          trace(c.tag + " D cannot delete " + file + " : " + e.what(), true);
        }
      }
    }
  }
  deleteserverinmem(name);
  saveservers();
}

void command_ra(CommandContext& c) {
  std::vector<std::string> unused;
  submitfilejob(c.tag, c.slot, c.req.p(1), c.req.admin(), c.req.passwd(), unused, true, 0);
}

void command_rb(CommandContext& c) {
  submitmacskipwait(c.tag, c.slot, c.req.p(1), c.req.admin(), c.req.passwd());
}

// T/F and T/O: the flags first, then the console, then the saved table.
void command_tf(CommandContext& c) {
  servarr().update([&](tservtable& t) {
    t[static_cast<size_t>(c.slot)].perm = 1;
    t[static_cast<size_t>(c.slot)].temp = 0;
  });
  stopconsole(c.slot);
  saveservers();
}

void command_to(CommandContext& c) {
  servarr().update([&](tservtable& t) {
    t[static_cast<size_t>(c.slot)].perm = 0;
    t[static_cast<size_t>(c.slot)].temp = 0;
  });
  startconsole(c.slot);
  saveservers();
}

void command_un(CommandContext& c) {
  trace(c.tag + " Resetting statistics");
  const platform::TDateTime now = platform::now();
  servarr().update([&](tservtable& t) {
    tservrec& r = t[static_cast<size_t>(c.slot)];
    r.d1 = now;
    for (size_t i = 1; i <= 3; ++i) r.genint[i] = 0;
  });
}

// Y/E: attention_unacked(), the server has an attention item not acknowledged.
void command_ye(CommandContext& c) {
  servarr().update([&](tservtable& t) { t[static_cast<size_t>(c.slot)].attention_unacked() = 0; });
}

void command_yg(CommandContext& c) {
  run_script_mail(c.slot, c.req.p(2), c.req.p(3), c.req.admin(), c.req.passwd());
}

}  // namespace qorv::core
