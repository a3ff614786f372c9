// Reading a custom text file into the lines of a mail or report.
#include "core/mail/custom_text.h"

#include <optional>
#include <string_view>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/file_store.h"

namespace qorv::core {

std::string custtext_path(int n) { return env().datapath + "custtext" + std::to_string(n) + ".txt"; }

void addcusttext(int n, std::vector<std::string>& lines, bool withbr) {
  const std::string path = custtext_path(n);
  if (!platform::file_exists(path)) return;
  std::string err;
  const std::optional<std::string> text = platform::read_file(path, static_cast<size_t>(-1), &err);
  if (!text) {
    trace("addcusttext cannot read " + path + " : " + err, true);
    return;
  }
  lines.push_back("<br><DIV class=parahead>Special instructions :</DIV>");
  lines.push_back("<DIV class=tabwarn>");
  // Lines end at LF with an optional CR before it; a final line end makes no empty line.
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(std::string(line) + (withbr ? "<br>" : ""));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  lines.push_back("</DIV>");
}

}  // namespace qorv::core
