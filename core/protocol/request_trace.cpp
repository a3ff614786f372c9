// The request trace line: fields on one line, passwords masked.
#include "core/protocol/request_trace.h"

#include <fmt/format.h>

#include "core/log/password_mask.h"

namespace qorv::core {

std::string received_text_line(const RequestFields& req, const CommandRow* row, std::string_view pass) {
  const bool lengths = row && row->trace == TraceParams::Lengths;
  std::string line = " received text : 0:" + req.f[0] + " 1:" + req.f[1];
  for (int i = 2; i <= 5; ++i) {
    const std::string& p = req.f[static_cast<size_t>(i)];
    line += fmt::format(" {}:", i);
    line += lengths ? fmt::format("({} characters)", p.size()) : mask_passwords(p, pass);
  }
  // A field's line breaks must not start trace lines of the client's making.
  return one_log_line(line);
}

}  // namespace qorv::core
