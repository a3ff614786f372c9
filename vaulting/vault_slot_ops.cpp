// The vault-wide slot operations.
#include "vaulting/vault_slot_ops.h"

#include <fmt/format.h>

#include <charconv>

#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/row_text.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_slots.h"

namespace qorv::vaulting {

namespace {


// Accepts a text that is a number from end to end: "12a", " 12" and an empty text give nullopt.
std::optional<int> whole(const std::string& text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

bool server_in_use(int serv) { return serv >= 0 && serv < core::kSlots && core::servarr().get(serv).inuse; }

// True tells the caller to stop. Volume names end up inside a TSM command line, so one that is not
// a plain name must not get that far.
bool refused(const std::string& what, const std::string& vol) {
  if (is_command_name(vol)) return false;
  core::trace("112 " + what + " refused : the volume name is not a plain TSM name");
  return true;
}

// Sends the volume's new location to its server when the slot holds a storage-pool volume of
// a server in use.
void send_location(SlotServers& s, const std::string& vol, const std::string& status, int serv,
                   const std::string& loc) {
  // The name is tested last, so a refusal is traced only when a command would otherwise have been
  // sent.
  if (!is_pool_status(status) || !server_in_use(serv) || refused("upd vol", vol)) return;
  s.submit("112", serv, "upd vol " + vol + " loc='" + loc + "'");
}

// The slot emptied by hand: the volume leaves the lists and its TSM location is cleared.
void clear_slot(SlotServers& s, int vault, int sl) {
  // The volume, its status and its server are read from the slot before clearslot, since they are
  // needed to tell the server. A slot without a volume is simply cleared.
  tvault& v = vault_slots().vault(vault);
  const std::string vol = v.getvol(sl);
  if (!vol.empty()) {
    drop_from_lists(s, vol, true, true);
    send_location(s, vol, v.getstat(sl), v.getserv(sl), "");
  }
  v.clearslot(sl);
}

// Pads to five digits: slot 7 is "00007".
std::string slot_number(int sl) { return fmt::format("{:05d}", sl); }

}  // namespace

bool SlotServers::ready(int slot) const {
  if (slot < 0 || slot >= core::kSlots) return false;
  // Takes one copy of the record, so the three flags come from the same reading.
  const core::tservrec r = core::servarr().get(slot);
  return r.inuse && !r.perm && !r.temp;
}

// Goes through the modules of all slots, because the volume may stand on the list of any server.
// ret and content choose the lists; slots whose module is absent or not started are passed over.
void drop_from_lists(const SlotServers& s, const std::string& vol, bool ret, bool content) {
  if (vol.empty()) return;
  for (int n = 0; n < core::kSlots; ++n) {
    auto m = s.module(n);
    if (!m || !m->started()) continue;
    if (ret && m->va_return()) m->va_return()->remove_volume(vol);
    if (content && m->va_content()) m->va_content()->remove_volume(vol);
  }
}

std::optional<int> vault_number(const std::string& text) {
  const auto v = whole(text);
  if (!v || *v < 0 || *v >= kVaults) return std::nullopt;
  return v;
}

bool setslot(SlotServers& s, const std::string& vault, const std::string& slot, const std::string& text) {
  const auto vn = vault_number(vault);
  const auto sl = whole(slot);
  // The slot is checked against the rows this vault has now, so setslot cannot add a row;
  // addemptyslots does that.
  if (!vn || !sl || *sl < 0 || *sl >= vault_slots().vault(*vn).row_count()) {
    core::trace("112 setslot ignored : no vault " + vault + " slot " + slot);
    return false;
  }
  // An empty text means the slot was emptied by hand. It comes before the name check, which is for
  // a volume to be stored.
  if (text.empty()) {
    clear_slot(s, *vn, *sl);
    return true;
  }
  if (refused("setslot", text)) return false;
  return vault_slots().vault(*vn).updateslot(text, *sl);
}

bool addemptyslots(const std::string& vault) {
  const auto vn = vault_number(vault);
  if (!vn) return false;
  vault_slots().vault(*vn).addemptylines();
  return true;
}

bool compressvault(const std::string& vault) {
  const auto vn = vault_number(vault);
  if (!vn) return false;
  vault_slots().vault(*vn).compressdata();
  return true;
}

bool emptyslot(SlotServers& s, const std::string& vol) {
  if (vol.empty() || refused("emptyslot", vol)) return false;
  int vault = 0, sl = 0;
  // A volume in no vault ends here, before any list is touched.
  if (!vault_slots().v_find_vol(vol, vault, sl)) return false;
  clear_slot(s, vault, sl);
  drop_from_lists(s, vol, true, false);
  return true;
}

// Marks the volume as recalled in its vault slot, if it has one, takes it off the content lists
// and puts it on the return list of server serv. The volume is not removed from its slot.
std::string recallvol(SlotServers& s, const std::string& vol, int serv) {
  if (vol.empty()) return {};
  if (refused("recallvol", vol)) return vol + " is not a valid volume name";
  int vault = 0, sl = 0;
  std::string location;
  if (vault_slots().v_find_vol(vol, vault, sl)) {
    vault_slots().vault(vault).updatevol(vol, "Manually recalled", sl);
    // Stays empty for a volume in no vault; the return list then gets a row with an empty
    // location.
    location = return_location(vault, sl);
  }
  drop_from_lists(s, vol, false, true);
  if (auto m = s.module(serv); m && m->started() && m->va_return()) {
    const std::string now = platform::format_stamp(platform::now(), platform::format_settings());
    // The row is the volume, the current time and the place to fetch it from, in that order.
    m->va_return()->add(core::row_line({vol, now, location}));
  }
  return vol + " was put on the return list";
}

std::string movetoonsite(SlotServers& s, const std::string& vol, int serv) {
  if (vol.empty()) return {};
  if (refused("movetoonsite", vol)) return vol + " is not a valid volume name";
  int vault = 0, sl = 0;
  std::string status;
  // The caller's server counts only while the volume is in no vault; a slot that holds it knows
  // better and replaces the value below. 99 stands in for a number out of range.
  int server = serv >= 0 && serv < core::kSlots ? serv : 99;
  if (vault_slots().v_find_vol(vol, vault, sl)) {
    tvault& v = vault_slots().vault(vault);
    // Status and server are read before removevol takes the volume out of the slot, as both go
    // along to the new one.
    status = v.getstat(sl);
    server = v.getserv(sl);
    v.removevol(vol, sl);
  }
  drop_from_lists(s, vol, true, true);
  tvault& onsite = vault_slots().vault(kOnsiteVault);
  onsite.putvol(vol, status, server);
  int nsl = 0;
  // Looks up the slot putvol chose, because both the location sent to the server and the answer
  // name it.
  onsite.findvol(nsl, vol);
  send_location(s, vol, status, server, "Onsite storage, slot " + slot_number(nsl));
  return vol + " was moved to onsite storage, slot " + slot_number(nsl);
}

std::string movetoslot(SlotServers& s, const std::string& vol) {
  int vault = 0, sl = 0;
  if (vol.empty() || !vault_slots().v_find_vol(vol, vault, sl)) return "Volume was not found in vault";
  if (refused("movetoslot", vol)) return vol + " is not a valid volume name";
  tvault& v = vault_slots().vault(vault);
  const std::string status = v.getstat(sl);
  const int server = v.getserv(sl);
  // Taken out before it is put back into the same vault, so the volume does not hold two slots and
  // findvol below finds the new one.
  v.removevol(vol, sl);
  // putvol returns the location text of the new slot, which is sent to the server as it is.
  const std::string loc = v.putvol(vol, status, server);
  int nsl = 0;
  v.findvol(nsl, vol);
  send_location(s, vol, status, server, loc);
  return vol + " was moved to slot " + slot_number(nsl);
}

}  // namespace qorv::vaulting
