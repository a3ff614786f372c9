// The owner list of one slot: load, save, the build thread and the lookups. The groups and the
// node-to-group list are replaced whole under the list's lock; a build works on its own copy.
#include "core/owners/owner_list.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "core/channel/result_codes.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/nodes/comma_text.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "core/text/grid_pool.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

constexpr const char* kNodeSelect = "select node_name,domain_name,platform_name from nodes";
constexpr size_t kMaxOwnersFile = 16u * 1024 * 1024;

// Shared by all owner lists, so wait_owner_builds can wait for the builds of every slot at once.
WorkerGate g_builds;  // the build threads of every slot

std::string server_name(int id) { return servarr().get(id).name(); }

// The text passed in must close the parenthesis opened here, which is why the callers' texts begin
// with " ) ".
void list_trace(int id, const std::string& text, bool alsoerror = false) {
  trace("119 ownerlist (" + server_name(id) + text, alsoerror);
}

// The file of the slot's server; nullopt when the slot holds no usable name.
std::optional<std::string> owners_path(int id) {
  const std::string name = server_name(id);
  if (name.empty()) return std::nullopt;
  const std::optional<std::string> dir = servdir(name);
  if (!dir) return std::nullopt;
  return *dir + kOwnersFile;
}

// Comma text of the items: an item with blanks, commas or quotes is quoted, inner quotes doubled.
std::string comma_text(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items[i];
    // An empty item is written as "" so that it is read back as an item. Inside quotes each double
    // quote is doubled, as parse_comma_text expects: SAY "HI" becomes "SAY ""HI""".
    const bool quote = s.empty() || s.find_first_of(" ,\"") != std::string::npos;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace

// Held through a shared_ptr by the list and by each running build, so a build thread can still
// lock the mutex after the townerlist is gone. All fields but the constant id are read and written
// under mu.
struct townerlist::State {
  explicit State(int i) : id(i) {}
  const int id;
  mutable std::mutex mu;
  // The groups and their node-to-group list, always of the same load: a reload keeps both
  // until its build replaces them, so a reader never sees new groups without their nodes.
  std::vector<towner_group> olist;
  // The group numbers in here index olist, so the two may only be replaced together.
  std::vector<owner_entry> sumlist;
  std::vector<char> known;  // per group: its nodes were resolved (a list, or the node query answered)
  uint64_t generation = 0;  // of the last load; a build of an older one is dropped
  uint64_t published = 0;   // the load whose groups are in place
  std::condition_variable cv;
};

namespace {

// Puts groups and their list in place when they are of the last load; false when a later load
// came meanwhile.
bool publish(townerlist::State& st, uint64_t generation, std::vector<towner_group> groups,
             std::vector<owner_entry> list, std::vector<char> known) {
  // The test and the assignments share one lock. If load 2 raises the counter before a build of
  // load 1 gets here, 1 != 2 and that build's result is thrown away, so it cannot overwrite newer
  // groups.
  std::lock_guard l(st.mu);
  if (st.generation != generation) return false;
  st.olist = std::move(groups);
  st.sumlist = std::move(list);
  st.known = std::move(known);
  st.published = generation;
  // Wakes wait_built, whose condition is that published has caught up with generation; hence this
  // comes after the assignment above.
  st.cv.notify_all();
  return true;
}

// Runs on its own thread with its own copy of the groups. The node query and the matching happen
// without the lock, so lookups go on answering from the earlier list until publish swaps in the
// new one.
void build(std::shared_ptr<townerlist::State> st, uint64_t generation, std::vector<towner_group> groups) {
  const int id = st->id;
  const std::string tag = "119 ownerbuildlistthread (" + server_name(id);
  bool placed = false;
  try {
    trace(tag + " ) started buildlist");
    std::vector<owner_node> nodes;
    bool answered = false;
    {
      PooledGrid grid = getgrid();
      const int rows = localquery("119", id, kNodeSelect, *grid);
      // No match is an answer too: the server was reached and has no such nodes. Any other result
      // leaves the groups that depend on the node table marked as not known.
      answered = grid->tag() == kRcOk || grid->tag() == kRcNoMatch;
      nodes.reserve(rows);
      for (int r = 0; r < rows; ++r) nodes.push_back({grid->cell(0, r), grid->cell(1, r), grid->cell(2, r)});
    }
    std::vector<owner_entry> list = resolve_owner_groups(groups, nodes);
    std::vector<char> known(groups.size(), 0);
    // With groups of kinds "0" and "3" and a failed query this gives 1 and 0: the named list needs
    // no server, the domain does. A reader can so tell an unresolved group from one without nodes.
    for (size_t g = 0; g < groups.size(); ++g) known[g] = answered || groups[g].kind == "0";
    // Taken now because the list is moved away before the trace line is written.
    const size_t count = list.size();
    // Set before publish, which takes the groups by move. If a later trace throws, the handler
    // must not put moved-from groups and an empty list over the result.
    placed = true;
    if (publish(*st, generation, std::move(groups), std::move(list), std::move(known)))
      trace(tag + " ) ended execute, sumlist.count=" + std::to_string(count));
    else
      trace(tag + " ) dropped its list, the groups were loaded again");
  } catch (const std::exception& e) {
    trace(tag + ") exception : " + e.what(), true);
    // The groups go in place all the same, their nodes not known.
    if (!placed) {
      std::vector<char> none(groups.size(), 0);
      // Publishing even here lets the groups' names and addresses be looked up and ends a wait in
      // wait_built.
      publish(*st, generation, std::move(groups), {}, std::move(none));
    }
  }
}

}  // namespace

townerlist::townerlist(int id) : st_(std::make_shared<State>(id)) {
  list_trace(id, " ) start create");
  load();
  list_trace(id, " ) end create");
}

// Does not wait for a running build. Raising the generation makes that build's publish fail, and
// setting published to the same value releases threads waiting in wait_built.
townerlist::~townerlist() {
  list_trace(st_->id, " ) start destroy");
  {
    std::lock_guard l(st_->mu);
    ++st_->generation;
    st_->olist.clear();
    st_->sumlist.clear();
    st_->known.clear();
    st_->published = st_->generation;
    st_->cv.notify_all();
  }
  list_trace(st_->id, " ) end destroy");
}

// Reads the file, then resolves the groups on a build thread. Readers keep the earlier groups and
// list until that build publishes. A missing file or a slot without a usable name gives an empty
// set of groups, which is built and published like any other.
void townerlist::load() {
  const int id = st_->id;
  list_trace(id, " ) started loading");
  std::vector<towner_group> groups;
  bool converted = false;
  try {
    if (const std::optional<std::string> path = owners_path(id); path && platform::file_exists(*path)) {
      std::string err;
      const std::optional<std::string> bytes = platform::read_file(*path, kMaxOwnersFile, &err);
      // On a read error the handler below only traces. The groups stay empty and converted stays
      // false, so the file on disk is not overwritten with nothing.
      if (!bytes) throw std::runtime_error("cannot read " + platform::utf8_to_cp1252(*path) + ": " + err);
      groups = parse_owner_lines(split_text_lines(*bytes), converted);
    }
  } catch (const std::exception& e) {
    list_trace(id, std::string(" ) load exception : ") + e.what(), true);
  }
  // Writes the newer form back at once, so the next load finds nothing to convert. The local
  // groups are passed on because the list still holds those of the load before.
  if (converted) save_groups(groups);
  list_trace(id, " ) ended loading");
  uint64_t generation;
  {
    std::lock_guard l(st_->mu);
    // From here a build of an earlier load is dropped when it tries to publish, and wait_built
    // waits for this one.
    generation = ++st_->generation;
  }
  start_build(generation, std::move(groups));
}

bool townerlist::save() { return save_groups(groups()); }

bool townerlist::save_groups(const std::vector<towner_group>& groups) {
  const int id = st_->id;
  list_trace(id, " ) started saving");
  bool ok = false;
  const std::optional<std::string> path = owners_path(id);
  if (!path) {
    list_trace(id, " ) save exception : the slot holds no server", true);
  } else {
    std::string err;
    ok = platform::save_file_atomic(*path, join_text_lines(owner_lines(groups)), &err);
    if (!ok) list_trace(id, " ) save exception : " + err, true);
  }
  list_trace(id, " ) ended saving");
  return ok;
}

void townerlist::buildlist() {
  std::vector<towner_group> groups;
  uint64_t generation;
  {
    std::lock_guard l(st_->mu);
    groups = st_->olist;
    generation = st_->generation;
  }
  start_build(generation, std::move(groups));
}

void townerlist::start_build(uint64_t generation, std::vector<towner_group> groups) {
  const int id = st_->id;
  list_trace(id, " ) started buildlist");
  const tservrec rec = servarr().get(id);
  // Without a usable server no thread is started. The groups are still published, with an empty
  // node list, so getdata and getopt3 work and a waiter does not hang until its time runs out.
  if (rec.inuse == 0 || rec.perm != 0) {
    list_trace(id, " ) buildlist exiting because server is not ready");
    std::vector<char> none(groups.size(), 0);
    publish(*st_, generation, std::move(groups), {}, std::move(none));
    return;
  }
  // The thread gets a copy of the groups, so when it cannot be started the second callback still
  // has the originals to publish.
  const bool started = g_builds.start(
      [st = st_, generation, groups]() mutable { build(std::move(st), generation, std::move(groups)); },
      [&](const std::exception& e) {
        list_trace(id, std::string(" ) buildlist cannot start its thread : ") + e.what(), true);
        std::vector<char> none(groups.size(), 0);
        publish(*st_, generation, std::move(groups), {}, std::move(none));
      });
  if (!started) return;
  list_trace(id, " ) ended buildlist");
}

// Collects the addresses of every group that holds the node and has flag opt set. opt counts from
// 1: with options "1011" the values 1, 3 and 4 pass and 2 does not. An opt below 1 or beyond the
// option text selects no group. The node name must match exactly, case included.
std::string townerlist::getemail(std::string_view node, int opt) const {
  std::vector<std::string> addresses;
  {
    std::lock_guard l(st_->mu);
    for (const owner_entry& e : st_->sumlist) {
      if (e.node != node || e.group < 0 || e.group >= static_cast<int>(st_->olist.size())) continue;
      const towner_group& g = st_->olist[e.group];
      if (opt < 1 || g.options.size() < static_cast<size_t>(opt) || g.options[opt - 1] != '1') continue;
      for (std::string& a : parse_comma_text(g.addresses))
        if (!a.empty()) addresses.push_back(std::move(a));
    }
  }
  // Sorted and duplicate-free without regard to case, as mail addresses are.
  std::stable_sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
    return platform::upper1252(a) < platform::upper1252(b);
  });
  // Of addresses that count as the same, the first is kept. The stable sort leaves these in group
  // order, so the spelling in the earliest group wins.
  addresses.erase(std::unique(addresses.begin(), addresses.end(),
                              [](const std::string& a, const std::string& b) { return platform::same_text(a, b); }),
                  addresses.end());
  return comma_text(addresses);
}

std::string townerlist::getdata(int ind, int dattype) const {
  std::lock_guard l(st_->mu);
  if (ind < 0 || ind >= static_cast<int>(st_->olist.size())) return "";
  if (dattype == 1) return st_->olist[ind].name;
  if (dattype == 2) return st_->olist[ind].addresses;
  return "";
}

// Reads the third flag, the daily sub-report. An index out of range or an option text shorter than
// three characters counts as off.
bool townerlist::getopt3(int ind) const {
  std::lock_guard l(st_->mu);
  if (ind < 0 || ind >= static_cast<int>(st_->olist.size())) return false;
  const std::string& o = st_->olist[ind].options;
  return o.size() >= 3 && o[2] == '1';
}

// Fills ind from the front with the groups of the node, in file order, and leaves -1 in the rest:
// a node in groups 0 and 2 gives 0, 2, -1 and so on. Groups beyond the size of the array are left
// out.
bool townerlist::getindex(std::string_view node, tintarray& ind) const {
  ind.fill(-1);
  size_t k = 0;
  std::lock_guard l(st_->mu);
  for (const owner_entry& e : st_->sumlist) {
    if (k >= ind.size()) break;
    if (e.node == node) ind[k++] = e.group;
  }
  return k > 0;
}

int townerlist::getgroupcount() const {
  std::lock_guard l(st_->mu);
  return static_cast<int>(st_->olist.size());
}

int townerlist::myid() const { return st_->id; }

std::vector<towner_group> townerlist::groups() const {
  std::lock_guard l(st_->mu);
  return st_->olist;
}

std::vector<owner_entry> townerlist::sumlist() const {
  std::lock_guard l(st_->mu);
  return st_->sumlist;
}

// Copies everything under one lock. Separate calls of groups() and sumlist() could have a publish
// between them, and the group numbers would then point into the wrong set.
void townerlist::snapshot(std::vector<towner_group>& groups, std::vector<owner_entry>& sumlist,
                          std::vector<char>* known) const {
  std::lock_guard l(st_->mu);
  groups = st_->olist;
  sumlist = st_->sumlist;
  if (known) {
    *known = st_->known;
    known->resize(groups.size(), 0);
  }
}

// Returns at once when no load is pending, and false when the time runs out first. The condition
// is checked under the lock, so a publish just before the wait is not missed.
bool townerlist::wait_built(int64_t real_ms) const {
  std::unique_lock l(st_->mu);
  return st_->cv.wait_for(l, std::chrono::milliseconds(real_ms), [&] { return st_->published == st_->generation; });
}

// Waits on the threads themselves, not on a published result, so it also covers builds whose list
// was reloaded or destroyed meanwhile.
bool wait_owner_builds(int64_t real_ms) {
  return g_builds.await(real_ms);
}

}  // namespace qorv::core
