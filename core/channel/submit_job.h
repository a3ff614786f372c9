// `submitjob`, `submitjobi` and `localquery`: one administrative command or select on a server,
// with up to three tries while the client ends abnormally, turned into rows or lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"

namespace qorv::core {

// Runs cmd on server slot s with the given credentials, the command on the command line.
// comma: tab mode (res gets rows of the row text format), else plain mode (res gets lines).
// res is emptied first. Returns the result code (result_codes.h).
int submitjob(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
              bool comma, std::vector<std::string>& res);

// The same with the command fed on the client's standard input, followed by "quit".
int submitjobi(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
               bool comma, std::vector<std::string>& res);

// submitjob in plain mode with the client's list display mode ("-display=list" as an option:
// a command may not begin with "-").
int submitjob_list(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
                   std::vector<std::string>& res);

// A select on server serv with its stored administrator, in tab mode, into grid (a work table
// of the pool, taken and given back by the caller). The result code goes to grid's tag; returns
// the number of rows, 0 unless the result code is 0. A server that did not answer at all (9999)
// is marked offline through its console.
int localquery(std::string_view src, int serv, std::string_view psql, WorkTable& grid);

}  // namespace qorv::core
