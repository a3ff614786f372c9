// The pipe reader's line splitter: a console-mode client's output cut into lines at LF (with an
// optional CR before it), its banner passed over, a line cut by the end of one read carried to
// the next.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::console {

class PipeLines {
 public:
  // `skip`: lines at the start that are the client's banner; `max_fragment`: a line that grows
  // beyond it without an end is handed over as it is.
  PipeLines(int skip, size_t max_fragment);
  // The complete lines of what one read gave (banner lines dropped), in order.
  std::vector<std::string> feed(std::string_view bytes);
  // What is left without its line end (given when the child has ended).
  std::string rest();
  int skipped() const { return skipped_; }

 private:
  void take(std::string line, std::vector<std::string>& out);
  int skip_;
  size_t max_;
  int skipped_ = 0;
  std::string frag_;
};

}  // namespace qorv::console
