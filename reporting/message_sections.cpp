// The activity-log messages of the last 24 hours: the VM backup messages, and the severe, error
// and warning messages in their frame (section 99), at most 1,000 shown. Numbers the server's
// console marks ignored are left out.
#include <string>

#include "core/base/subsystem_entries.h"
#include "core/mail/html_head.h"
#include "core/text/html_cells.h"
#include "core/text/tsm_fields.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/storage_sections.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {
constexpr int kShownMessages = 1000;

bool ignored(const RepContext& c, const std::string& message) {
  core::ConsoleEntry* console = core::entries().console;
  return console && console->msgignore(c.servslot, message.substr(0, 7));
}

// The message with its node in front when it has one.
std::string message_text(const core::WorkTable& g, int r) {
  const std::string& node = g.cell(2, r);
  return core::html_escape(node.empty() ? g.cell(1, r) : node + " : " + g.cell(1, r));
}

std::string message_line(const char* cls, const core::WorkTable& g, int r) {
  return std::string("<tr><td class=tab") + cls + "1 width=\"130\" valign=\"top\">" +
         core::html_escape(core::adjusttime(g.cell(0, r))) + core::nexttd(cls, -1) + message_text(g, r) + "</td></tr>";
}
}  // namespace

void section_vm_messages(RepContext& c) {
  constexpr int kSection = 31;
  core::WorkTable& g = *c.querygrid;
  g.clear();
  const int n = c.query(c.servslot, vm_messages_select(), g);
  if (n <= 0) return;
  addline(c, kSection, sectionheader(c, "VM backup messages for the last 24 hours :"), kFullOnly);
  for (int r = 0; r < n; ++r) {
    if (ignored(c, g.cell(1, r))) continue;
    addline(c, kSection, message_line("error", g, r), kFullOnly);
  }
  addline(c, kSection, kSectionClose, kFullOnly);
}

void section_messages(RepContext& c) {
  core::WorkTable& g = *c.querygrid;
  g.clear();
  const int n = c.query(c.servslot, messages_select(), g);
  if (n <= 0) return;
  addline(c, kMessagesFrame, sectionheader(c, "Messages for the last 24 hours :"), kFullOnly);
  int shown = 0;
  for (int r = 0; r < n; ++r) {
    if (ignored(c, g.cell(1, r))) continue;
    if (++shown > kShownMessages) {
      addline(c, kMessagesFrame,
              "<tr><td class=tabsev1 width=\"130\" valign=\"top\">" + core::nexttd("sev", -1) + "Only showing " +
                  std::to_string(shown - 1) + " out of " + std::to_string(n) + " messages" + "</td></tr>",
              kFullOnly);
      break;
    }
    const std::string& severity = g.cell(3, r);
    const char s = severity.empty() ? ' ' : severity[0];
    if (s == 'S')
      addline(c, 26, message_line("sev", g, r), kFullOnly);
    else if (s == 'W')
      addline(c, 27, message_line("warn", g, r), kFullOnly);
    else if (s == 'E')
      addline(c, 28, message_line("error", g, r), kFullOnly);
  }
  addline(c, kMessagesFrame, kSectionClose, kFullOnly);
}

}  // namespace qorv::reporting
