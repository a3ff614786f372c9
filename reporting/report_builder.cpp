#include "reporting/report_builder.h"

#include <utility>

#include "core/channel/result_codes.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/custom_text.h"
#include "core/mail/html_head.h"
#include "core/nodes/name_filter.h"
#include "core/records/record_lists.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "reporting/report_mail.h"
#include "reporting/report_routing.h"
#include "reporting/report_save.h"
#include "reporting/report_sections.h"

namespace qorv::reporting {

namespace {

// The head's own lines before the notice: the page head and the title.
constexpr size_t kNoticeAt = 2;

// The run's queries as the sections ask them, noting the first reply code of a query that
// failed (no answer, a refusal, a time-out; "nothing found" is an answer) for the section that
// asked it. The run's own query function is back in place when the run leaves, however it does.
class QueryWatch {
 public:
  explicit QueryWatch(RepContext& c) : c_(c), inner_(c.query) {
    c_.query = [this](int slot, const std::string& q, core::WorkTable& g) {
      g.set_tag(core::kRcOk);
      const int n = inner_(slot, q, g);
      if (n <= 0 && g.tag() != core::kRcOk && g.tag() != core::kRcNoMatch && failed_ == 0) failed_ = g.tag();
      return n;
    };
  }
  ~QueryWatch() { c_.query = inner_; }
  QueryWatch(const QueryWatch&) = delete;
  QueryWatch& operator=(const QueryWatch&) = delete;
  // The code of the first failed query since the last call, 0 when none failed.
  int take() { return std::exchange(failed_, 0); }

 private:
  RepContext& c_;
  QueryFn inner_;
  int failed_ = 0;
};

struct FailedSection {
  int section;
  bool routed;
};

// One line at the head of every list that holds a failed section's line.
void head_notice(RepContext& c, const std::vector<FailedSection>& failed) {
  const uint32_t place = c.lines->add(
      "<br><DIV class=paraheaderr>Not every section of this report could be read from the server; "
      "the sections that could not be read are marked</DIV>");
  c.mainlist.insert_place(kNoticeAt, c.lines, place);
  for (size_t i = 1; i <= core::kDreprecCount; ++i) {
    const core::tdreprec& d = c.snap.defs[i];
    if (!d.enabled) continue;
    for (const FailedSection& f : failed)
      if (definition_takes(d, f.section)) {
        c.deflists[i].insert_place(kNoticeAt, c.lines, place);
        break;
      }
  }
  for (const FailedSection& f : failed)
    if (f.routed) {
      for (ReportList& s : c.subreps) s.insert_place(kNoticeAt, c.lines, place);
      break;
    }
}

// The page head with its line breaks as the file's own (CR LF), so that no line of a saved
// report holds a bare LF.
const std::string& crlf_head() {
  static const std::string head = [] {
    std::string out;
    for (char ch : core::htmlhead()) {
      if (ch == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
      out += ch;
    }
    return out;
  }();
  return head;
}
}  // namespace

void write_head(RepContext& c) {
  addline(c, kEverySection, crlf_head(), kAllSubs);
  addline(c, kEverySection,
          "<p align=\"center\"><font size=\"4\"><b>ISP status for " + core::html_escape(c.servername) + " at " +
              platform::format_stamp(platform::now(), platform::format_settings()) + "</b></font></p>",
          kAllSubs);
  if (!c.inline_mails())
    addline(c, kEverySection,
            "<button class=but onclick=\"toggleall('');\"> Show all </button>   "
            "<button class=but onclick=\"toggleall('none');\"> Hide all </button>",
            kAllSubs);
  addline(c, kEverySection, "", kAllSubs);
}

bool builddailyrep(RepContext& c, int slot, const std::function<bool()>& stopping) {
  core::TraceBatch batch;  // a report of 5,000 nodes traces some 800 lines: they go out in blocks
  if (!c.query) c.query = localquery_runner();
  c.clear_run();
  c.servslot = slot;
  c.snap = c.snapshot ? c.snapshot(slot) : take_snapshot(slot);
  c.groupcount = static_cast<int>(c.snap.groups.size());
  c.subreps.assign(static_cast<size_t>(c.groupcount), {});
  c.subrepmark.assign(static_cast<size_t>(c.groupcount), 0);
  c.subrepused.assign(static_cast<size_t>(c.groupcount), 0);
  c.servername = c.snap.server.name();
  core::trace("100 builddailyrep doing serv : " + c.servername);
  auto dir = core::servdir(c.servername);
  c.serverdir = dir ? *dir : std::string();
  if (!c.serverdir.empty()) {
    core::loadnodefilter(slot, c.filterlist, c.serverdir);
    for (const std::string& p : c.filterlist)
      if (!core::known_form(p))
        core::trace("100 builddailyrep node filter entry \"" + p + "\" of " + c.servername +
                    " has a \"*\" that is neither first nor last; it is matched as a whole name");
  }

  write_head(c);
  for (int i = 1; i <= static_cast<int>(core::kDreprecCount); ++i)
    if (c.enabled(i)) {
      std::vector<std::string> special;
      core::addcusttext(i - 1, special, true);
      // The definition's own lines, kept apart from the run's lines.
      for (const std::string& l : special) c.deflists[static_cast<size_t>(i)].push_back(l);
    }
  std::vector<FailedSection> failed;
  {
    QueryWatch watch(c);
    for (const ReportSection& s : report_sections()) {
      if (stopping && stopping()) {
        core::trace("100 builddailyrep stopped before the end, not saved : " + c.servername);
        return false;
      }
      s.write(c);
      // A section whose query failed would read as one without findings.
      if (const int rc = watch.take(); rc != 0) {
        const std::string what = std::string(s.label) + " could not be read from the server (RC=" +
                                 std::to_string(rc) + ")";
        core::trace("100 builddailyrep " + c.servername + " : " + what);
        addline(c, s.section, "<br><DIV class=paraheaderr>" + what + "</DIV>", s.routed ? kAllSubs : kFullOnly);
        failed.push_back({s.section, s.routed});
      }
    }
  }
  if (!failed.empty()) head_notice(c, failed);
  addline(c, kEverySection, "</body></html>", kAllSubs);
  c.querygrid->clear();
  c.auxgrid1->clear();
  if (stopping && stopping()) {
    core::trace("100 builddailyrep stopped before the end, not saved : " + c.servername);
    return false;
  }
  if (c.serverdir.empty()) throw std::runtime_error("no folder for server " + c.servername);
  std::string err;
  if (save_report(c.serverdir, c.mainlist, platform::now(), &err).empty())
    throw std::runtime_error("saving the report : " + err);
  mail_reports(c);
  core::addaudit("", c.servername, "Daily report was built");
  core::trace("100 builddailyrep finished serv : " + c.servername);
  return true;
}

}  // namespace qorv::reporting
