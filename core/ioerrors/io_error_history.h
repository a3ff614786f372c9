// The I/O error history of a server: the library and drive errors its console reported, newest
// first, as row text in ioerror45.txt of the server's folder; and the one-time conversion of ioerror.txt.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

constexpr int kIoErrorLibrary = 1;  // name goes to the library column
constexpr int kIoErrorDrive = 2;    // name goes to the drive column
constexpr size_t kIoErrorMaxRows = 500;
constexpr size_t kIoErrorMaxText = 4000;  // of the message text column

// The five cells of one history row: time, library, drive, message number (the first 8
// characters of msg), message text (msg from its 10th character, at most 4,000). Control
// characters become blanks so that the entry stays one row.
std::vector<std::string> ioerror_cells(int kind, std::string_view name, std::string_view msg, std::string_view time);

// The console's message handler: puts one entry at the top of server serv's history and keeps
// at most 500 rows; a missing file starts anew. The stored rows are kept as they are. False,
// with the error-log line "111 ioerror_add exception : ...", when the slot has no usable server
// folder or the file cannot be read or saved; the file then stays as it was.
bool ioerror_add(int serv, int kind, std::string_view name, std::string_view msg, std::string_view time);

// The console's start: when the server's ioerror.txt exists, each of its lines whose first field
// reads as a date and time in the collector's format becomes "yyyy-mm-dd hh:nn:ss.000000", #7 and
// the rest of the line, the last line first; they replace ioerror45.txt and ioerror.txt is
// deleted. An old file none of whose lines holds such a date is kept (nothing replaced), so a
// format mismatch loses nothing. False, with the error-log line
// "111 convert_ioerror_to_ioerror45 exception : ...", when something failed; true otherwise
// (also when there is nothing to convert).
bool convert_ioerror_to_ioerror45(int serv);

// Client command Q/E: the lines of the server's ioerror45.txt, empty when it is missing (or the
// slot has no server folder; unreadable: error-log line "111 ioerror_rows exception : ...").
std::vector<std::string> ioerror_rows(int serv);

}  // namespace qorv::core
