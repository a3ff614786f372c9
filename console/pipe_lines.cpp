// The pipe reader's line splitter.
#include "console/pipe_lines.h"

namespace qorv::console {

// Cuts a byte stream into lines while `frag_` carries the unfinished one from one feed to the
// next. Completed lines pass through `take`, which counts off the banner before it hands any over.
PipeLines::PipeLines(int skip, size_t max_fragment) : skip_(skip), max_(max_fragment) {}

void PipeLines::take(std::string line, std::vector<std::string>& out) {
  if (skipped_ < skip_) {
    ++skipped_;
    return;
  }
  out.push_back(std::move(line));
}

std::vector<std::string> PipeLines::feed(std::string_view bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      frag_.append(bytes.substr(pos));
      break;
    }
    frag_.append(bytes.substr(pos, lf - pos));
    // Tested on the joined fragment, so a CR that ended the previous read is removed too.
    if (!frag_.empty() && frag_.back() == '\r') frag_.pop_back();
    take(std::move(frag_), out);
    frag_.clear();
    pos = lf + 1;
  }
  if (frag_.size() > max_) {
    take(std::move(frag_), out);
    frag_.clear();
  }
  return out;
}

std::string PipeLines::rest() {
  std::string r;
  r.swap(frag_);
  if (!r.empty() && r.back() == '\r') r.pop_back();
  if (skipped_ < skip_) {
    // An unfinished banner line counts as passed over as well.
    if (!r.empty()) ++skipped_;
    return {};
  }
  return r;
}

}  // namespace qorv::console
