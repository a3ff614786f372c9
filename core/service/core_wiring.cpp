/*
 * Hands the calls made through the CoreEntry interface on to the core modules' functions and to
 * the database slot table. ServiceModule reaches them through entries().core, so
 * install_core_wiring must run before ServiceModule::create, which already calls through that
 * pointer. The wiring object keeps no state of its own: in the calls that take a slot, the number
 * alone says whose data is meant.
 */
#include "core/service/core_wiring.h"

#include "core/channel/channel_slots.h"
#include "core/channel/client_invocation.h"
#include "core/daydb/database_slots.h"
#include "core/evgrids/grid_build.h"
#include "core/history/history_run.h"
#include "core/min15/min15_collection.h"
#include "core/min15/min15_store.h"
#include "core/owners/owner_lists.h"
#include "core/nodes/node_comments.h"
#include "core/records/server_record.h"
#include "core/registry/client_provider.h"
#include "core/registry/registry_entries.h"

namespace qorv::core {

namespace {

// Every core entry point in one place, each calling its module directly.
class CoreWiring : public CoreEntry {
 public:
  // Day-series databases.
  void create_database(int slot) override {
    // ServiceModule creates the databases from slot 0 upwards, so the name source is in place
    // before the first create. It reads the server record anew at each call and so gives the name
    // the slot has then.
    if (slot == 0) databases().set_name_source([](int s) { return servarr().get(s).name(); });
    databases().create(slot);
  }
  void load_database(int slot) override { databases().load(slot); }
  void free_database(int slot) override { databases().free(slot); }
  // The old name is not used: the slot finds the database.
  void rename_database(int slot, const std::string&, const std::string& newname) override {
    databases().renew(slot, newname, true);
  }
  void delete_database(int slot) override { databases().reset(slot); }

  // Owner groups.
  void create_owner_list(int slot) override { core::create_owner_list(slot); }
  // The core:: is needed wherever a member shares its function's name: the bare name would find
  // the member first, and the call would recurse without end.
  void free_owner_list(int slot) override { core::free_owner_list(slot); }
  void reload_owner_list(int slot) override { core::reload_owner_list(slot); }

  // 15-minute collection and store.
  bool start_min15_collection(int hour, int minute) override { return core::start_min15_collection(hour, minute); }
  bool min15_collection_alive() override { return core::min15_collection_alive(); }
  void free_min15_store(int slot) override { core::free_min15_store(slot); }
  void unload_min15_store(int slot) override { core::unload_min15_store(slot); }

  // 365-day history.
  void build365data(bool test) override { core::build365data(test); }

  // 30-day event grids.
  void buildevdata30day() override { core::buildevdata30day(); }
  void copy_event_grids(int slot) override { core::copy_event_grids(slot); }

  // Node comments.
  void build_node_comments(int slot) override { getnodecomments(slot); }
  void free_node_comments(int slot) override { core::free_node_comments(slot); }

  // Command channel.
  void reset_channel_slots() override { core::reset_channel_slots(); }

  // Administrative client and kit.
  void detect_admin_client() override { registry_detect_admin_client(); }
  void setup_client_environment() override { registry_setup_client_environment(); }
  void create_key_database_and_option_file() override { registry_create_key_database_and_option_file(); }
  std::string admin_client_version() override { return registry_admin_client_version(); }
};

}  // namespace

CoreEntry& core_wiring() {
  // Built at the first call and kept until the program ends, so the address held in entries().core
  // stays valid meanwhile.
  static CoreWiring w;
  return w;
}

void install_core_wiring() {
  entries().core = &core_wiring();
  set_client_invocation_provider(&registry_client_invocation);
}

}  // namespace qorv::core
