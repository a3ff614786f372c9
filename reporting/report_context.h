// `repcontext`: the working state of the per-server report runs, owned by the report thread,
// and the snapshot of the shared records that one run reads.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mail/smtp_client.h"
#include "core/owners/owner_groups.h"
#include "core/owners/owner_list.h"
#include "core/records/local_settings_record.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/grid_pool.h"
#include "reporting/report_lines.h"

namespace qorv::reporting {

// What a run reads of the settings, the server record, the report definitions, the server's
// local settings and its owner groups, copied once under their locks at the start of the run:
// a reload or an upload meanwhile changes the next run, never one half way.
struct RunSnapshot {
  core::tsetrec settings;
  core::tservrec server;
  core::tdreparray defs{};
  core::tlocsetrec local;
  std::vector<core::towner_group> groups;
  std::vector<core::owner_entry> node_groups;  // node-to-group list of the same load as groups
  std::vector<char> known;                     // per group: its nodes were resolved

  // The groups that hold node (exact name), at most 21, the rest -1; true when there is one.
  bool getindex(std::string_view node, core::tintarray& ind) const;
  bool getopt3(int g) const;
  bool group_known(int g) const { return g >= 0 && static_cast<size_t>(g) < known.size() && known[static_cast<size_t>(g)]; }

 private:
  // node -> its groups in list order, made at the first getindex of a run: a report routes a
  // line per row, and a large server has thousands of both.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::unordered_map<std::string, std::vector<int>, NameHash, std::equal_to<>> node_index_;
  mutable bool indexed_ = false;
  // The last getindex's node and answer.
  mutable std::string last_node_;
  mutable core::tintarray last_ind_{};
  mutable bool last_found_ = false;
};

// The snapshot of slot's records; the local settings are read from the server's folder. A
// build of the owner groups that is still running is awaited, up to kOwnerBuildWaitRealMs.
inline constexpr int64_t kOwnerBuildWaitRealMs = 60000;
RunSnapshot take_snapshot(int slot);

// Runs one select or command on the server of the slot into the grid; the number of rows (0
// for none or a failure), as `localquery` with the trace tag "100" answers.
using QueryFn = std::function<int(int slot, const std::string& query, core::WorkTable& grid)>;
QueryFn localquery_runner();

struct RepContext {
  // Takes the four work tables from the pool in the order querygrid, auxgrid2, auxgrid1,
  // historygrid.
  RepContext();

  // The run's lines, each kept once; the lists below are places in it.
  std::shared_ptr<LineStore> lines = std::make_shared<LineStore>();
  ReportList mainlist;
  std::array<ReportList, core::kDreprecCount + 1> deflists;  // 1..10
  core::SmtpClient mailclient;
  std::vector<std::string> filterlist;
  std::vector<std::string> barlist;
  core::PooledGrid querygrid, auxgrid2, auxgrid1, historygrid;
  std::string servername;
  int servslot = 0;
  int groupcount = 0;
  std::vector<ReportList> subreps;
  std::vector<size_t> subrepmark;
  std::vector<char> subrepused;
  int sectionno = 1;
  std::string replfilter;

  RunSnapshot snap;
  std::string serverdir;                              // with trailing "/"
  std::map<std::string, std::string> comment_files;   // upper-cased node -> comment file path
  QueryFn query;                                 // localquery_runner() unless set
  std::function<RunSnapshot(int slot)> snapshot;  // take_snapshot unless set

  bool inline_mails() const { return snap.settings.report_mail_inline() != 0; }
  bool enabled(int i) const { return snap.defs[static_cast<size_t>(i)].enabled != 0; }
  // Empties what a run fills and gives the memory back, so a long-running thread keeps the
  // size of one run.
  void clear_run();
};

}  // namespace qorv::reporting
