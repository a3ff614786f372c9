// The I/O error history file: one lock a server so that the console's adds, the conversion and
// the client's reads never see one another half done; every save replaces the file whole.
#include "core/ioerrors/io_error_history.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

constexpr const char* kHistoryFile = "ioerror45.txt";
constexpr const char* kOldFile = "ioerror.txt";

// The array is built once, on the first call, which C++ makes thread-safe. The index is not
// checked here, so callers first go through server_folder, which refuses a slot out of range.
// std::mutex is not recursive: code holding a slot's lock must not call another function that
// takes it.
std::mutex& history_lock(int serv) {
  static std::array<std::mutex, kSlots> locks;
  return locks[static_cast<size_t>(serv)];
}

// The server's folder, or nullopt with the reason when the slot holds no usable server name.
std::optional<std::string> server_folder(int serv, std::string& why) {
  if (serv < 0 || serv >= kSlots) {
    why = "server slot " + std::to_string(serv) + " out of range";
    return std::nullopt;
  }
  const std::string name = servarr().get(serv).name();
  if (name.empty()) {
    why = "no server in slot " + std::to_string(serv);
    return std::nullopt;
  }
  auto dir = servdir(name);
  if (!dir) why = "no usable folder for server " + name;
  return dir;
}

std::string one_line(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // The cast matters where char is signed: 0xC4 would otherwise be negative, fall below 0x20 and
    // be blanked. Each control character yields one blank, so CR LF gives two.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return s;
}

bool is_row(const std::string& line) {
  // Looks at the end of the line only, not at the number of cells. The length test comes first
  // because size() - 2 would wrap round on a shorter line.
  return line.size() >= 2 && line[line.size() - 2] == delimit && line.back() == rowdelimit;
}

// The file's lines: nullopt when it exists and cannot be read; empty when missing.
std::optional<std::vector<std::string>> read_lines(const std::string& path, std::string& err) {
  if (!platform::file_exists(path)) return std::vector<std::string>{};
  auto text = platform::read_file(path, static_cast<size_t>(-1), &err);
  if (!text) return std::nullopt;
  return split_text_lines(*text);
}

}  // namespace

std::vector<std::string> ioerror_cells(int kind, std::string_view name, std::string_view msg, std::string_view time) {
  // A cell left unset stays empty, so the columns keep their places; for a kind other than library
  // or drive the name is dropped.
  std::vector<std::string> cells(5);
  cells[0] = one_line(time);
  if (kind == kIoErrorLibrary) cells[1] = one_line(name);
  if (kind == kIoErrorDrive) cells[2] = one_line(name);
  cells[3] = one_line(msg.substr(0, 8));
  // The character at index 8, normally the blank after the number, is skipped: "ANR8300E x" gives
  // "ANR8300E" and "x". The size test is needed because substr throws when its start lies beyond
  // the end.
  if (msg.size() > 9) cells[4] = one_line(msg.substr(9, kIoErrorMaxText));
  return cells;
}

bool ioerror_add(int serv, int kind, std::string_view name, std::string_view msg, std::string_view time) {
  const char* kErr = "111 ioerror_add exception : ";
  std::string why;
  auto dir = server_folder(serv, why);
  if (!dir) {
    trace(kErr + why, true);
    return false;
  }
  const std::string path = *dir + kHistoryFile;
  // Held from the read to the save: two adds that read the same old rows would each write them
  // back with only their own entry, and one entry would be lost.
  std::lock_guard<std::mutex> lock(history_lock(serv));
  std::string err;
  auto old = read_lines(path, err);
  if (!old) {
    trace(kErr + err, true);
    return false;
  }
  std::string row;
  for (const std::string& c : ioerror_cells(kind, name, msg, time)) {
    row += c;
    row += delimit;
  }
  row += rowdelimit;
  std::vector<std::string> lines;
  lines.reserve(kIoErrorMaxRows);
  lines.push_back(std::move(row));
  size_t odd = 0;
  for (std::string& l : *old) {
    if (l.empty()) continue;
    // The new row already counts, so of 500 stored rows the first 499 stay and the oldest falls
    // out. Empty lines are passed over before this test and take no place.
    if (lines.size() >= kIoErrorMaxRows) break;
    if (!is_row(l)) ++odd;
    lines.push_back(std::move(l));
  }
  if (odd > 0) {
    trace("111 ioerror_add : " + std::to_string(odd) + " line(s) of " + kHistoryFile +
          " are no complete rows; kept as they are");
  }
  if (!platform::save_file_atomic(path, join_text_lines(lines), &err)) {
    trace(kErr + err, true);
    return false;
  }
  return true;
}

bool convert_ioerror_to_ioerror45(int serv) {
  const char* kErr = "111 convert_ioerror_to_ioerror45 exception : ";
  std::string why;
  auto dir = server_folder(serv, why);
  if (!dir) {
    trace(kErr + why, true);
    return false;
  }
  const std::string old_path = *dir + kOldFile;
  if (!platform::file_exists(old_path)) return true;
  std::lock_guard<std::mutex> lock(history_lock(serv));
  std::string err;
  auto old = read_lines(old_path, err);
  if (!old) {
    trace(kErr + err, true);
    return false;
  }
  const platform::FormatSettings& fs = platform::format_settings();
  std::vector<std::string> lines;
  size_t entries = 0;
  for (auto it = old->rbegin(); it != old->rend(); ++it) {
    if (it->empty()) continue;
    ++entries;
    const size_t cut = it->find(delimit);
    const std::string_view head = std::string_view(*it).substr(0, cut);
    platform::TDateTime when = 0;
    if (!platform::parse_datetime_fs(head, fs, when)) continue;
    std::string line = platform::format_datetime("yyyy-mm-dd hh':'nn':'ss'.000000'", when, fs);
    line += delimit;
    // Without a separator cut is npos, and cut + 1 would wrap to 0 and append the whole line a
    // second time.
    if (cut != std::string::npos) line.append(*it, cut + 1);
    lines.push_back(std::move(line));
  }
  // entries counts the non-empty lines, with or without a date. An empty old file has none, so it
  // passes here, gives an empty history and is deleted.
  if (entries > 0 && lines.empty()) {
    trace(kErr + std::string("no line of ") + kOldFile +
              " begins with a date and time in the collector's format; the file is kept",
          true);
    return false;
  }
  // Saved before the old file is deleted, so a failed save leaves ioerror.txt in place for another
  // try.
  if (!platform::save_file_atomic(*dir + kHistoryFile, join_text_lines(lines), &err)) {
    trace(kErr + err, true);
    return false;
  }
  if (std::remove(old_path.c_str()) != 0) {
    // Left behind, it would be converted again at the next start over newer entries.
    trace(kErr + std::string("cannot delete ") + kOldFile + " after the conversion", true);
    return false;
  }
  return true;
}

std::vector<std::string> ioerror_rows(int serv) {
  std::string why;
  auto dir = server_folder(serv, why);
  if (!dir) return {};
  std::lock_guard<std::mutex> lock(history_lock(serv));
  std::string err;
  auto lines = read_lines(*dir + kHistoryFile, err);
  if (!lines) {
    trace("111 ioerror_rows exception : " + err, true);
    return {};
  }
  // Moving out of the optional spares a copy of the rows.
  return std::move(*lines);
}

}  // namespace qorv::core
