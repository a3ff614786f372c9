// What a command handler gets and fills: the request's fields and server, the result code, the
// work list and the reply's data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/wire/request_fields.h"

namespace qorv::core {

struct CommandContext {
  std::string tag;      // the connection's trace tag
  RequestFields req;    // F6 and F7 uncoded, or the server's stored ones for version 98
  int slot = -1;        // the server named in F1, -1 when none
  std::string server;   // that slot's name
  int clientvers = 0;
  bool loopback = false;

  int32_t retcode = 0;             // goes into the reply header
  std::vector<std::string> list;   // the work list: a rows reply sends its lines joined
  std::string data;                // the payload of a text, raw or record reply
  bool answer_ok = false;          // reply "OK" in place of the command's own kind
  bool answer_text = false;        // reply data as a text in place of the command's own kind (a refusal)
};

// The lines with CR LF after every one, the last included (a text reply made from a list).
std::string lines_with_crlf(const std::vector<std::string>& lines);
// The lines joined with nothing between them (rows, or raw row text).
std::string lines_joined(const std::vector<std::string>& lines);

}  // namespace qorv::core
