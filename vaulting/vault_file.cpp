// The vault list files.
#include "vaulting/vault_file.h"

#include <fmt/format.h>

#include <exception>

#include "core/base/row_text.h"
#include "core/log/trace.h"
#include "platform/file_store.h"

namespace qorv::vaulting {

namespace {

// Holds one text file in memory as a list of lines. The constructor reads and splits the file, the
// editing methods change the list under mu_ and mark it through changed_, and save joins the lines
// again and writes them. An edit reaches the disk only when save is called afterwards. A failed
// load is traced instead of thrown, which leaves an object with an empty list.
std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    const size_t end = nl == std::string::npos ? bytes.size() : nl;
    size_t e = end;
    if (e > start && bytes[e - 1] == '\r') --e;
    out.push_back(bytes.substr(start, e - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string first_cell(const std::string& line) {
  const size_t cut = line.find(core::delimit);
  return cut == std::string::npos ? line : line.substr(0, cut);
}

}  // namespace

tvaufile::tvaufile(int id, std::string name, bool in_use) : id_(id), name_(std::move(name)) {
  try {
    // Only ids 0 to 30 depend on in_use; 99 goes on to load whatever it says. A slot not in use
    // keeps an empty list with changed_ still false.
    if (id >= 0 && id <= 30 && !in_use) {
      core::trace("110 not in use");
      return;
    }
    if (!platform::file_exists(name_)) {
      core::trace("110 file does not exist : " + name_);
    } else {
      std::string err;
      auto bytes = platform::read_file(name_, static_cast<size_t>(-1), &err);
      // Caught below, so lines_ stays empty and changed_ false, and a later save without an edit
      // leaves the unread file alone.
      if (!bytes) throw std::runtime_error(err);
      lines_ = split_lines(*bytes);
    }
    core::trace(fmt::format("110 Loaded vaultfile {} {} Number of entries loaded : {}", id_, name_, lines_.size()));
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaufile creation exception for {} {} : {}", id_, name_, e.what()));
  }
}

void tvaufile::save(bool in_use) {
  std::string body;
  {
    // The text is built and the flag cleared under one lock, but the write runs after its release,
    // so disk time blocks no other thread. A line added during the write sets changed_ again and
    // goes out with the next save.
    std::lock_guard l(mu_);
    if (!changed_ || !(id_ == 99 || in_use)) return;
    for (const auto& line : lines_) body += line + "\r\n";
    changed_ = false;
  }
  core::trace(fmt::format("110 Saving vaultfile {} {}", id_, name_));
  std::string err;
  if (!platform::save_file_atomic(name_, body, &err)) {
    core::trace(fmt::format("110 Vaultfile {} {} could not be saved : {}", id_, name_, err), true);
    std::lock_guard l(mu_);
    // Without this the next save would return early and the edits would never be written.
    changed_ = true;
    return;
  }
  core::trace(fmt::format("110 Vaultfile {} {} was saved", id_, name_));
}

void tvaufile::clear() {
  std::lock_guard l(mu_);
  lines_.clear();
  changed_ = true;
}

void tvaufile::add(const std::string& txt) {
  std::lock_guard l(mu_);
  lines_.push_back(txt);
  changed_ = true;
}

void tvaufile::remove_volume(const std::string& vol) {
  if (vol.empty()) return;
  std::lock_guard l(mu_);
  const size_t before = lines_.size();
  // Compares the whole first cell, so "A1" removes the line of A1 but leaves that of A10.
  std::erase_if(lines_, [&](const std::string& line) { return first_cell(line) == vol; });
  if (lines_.size() != before) changed_ = true;
}

void tvaufile::replaceall(const std::vector<std::string>& list) {
  std::lock_guard l(mu_);
  lines_ = list;
  changed_ = true;
}

void tvaufile::remove_places(const std::vector<size_t>& places) {
  std::lock_guard l(mu_);
  // Places count in the list as it was on entry, so they are marked first and dropped in one pass:
  // {0, 2} on a, b, c, d keeps b and d. Repeated places do no harm, and those past the end are
  // ignored.
  std::vector<bool> drop(lines_.size(), false);
  bool any = false;
  for (size_t p : places)
    if (p < drop.size()) drop[p] = any = true;
  if (!any) return;
  std::vector<std::string> keep;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (!drop[i]) keep.push_back(std::move(lines_[i]));
  lines_ = std::move(keep);
  changed_ = true;
}

void tvaufile::cleanup() {
  std::lock_guard l(mu_);
  const size_t before = lines_.size();
  std::erase_if(lines_, [](const std::string& line) { return line.rfind("Total", 0) == 0; });
  if (lines_.size() != before) changed_ = true;
}

void tvaufile::reduce(size_t count) {
  std::lock_guard l(mu_);
  if (lines_.size() <= count) return;
  // With 5 lines and count 3 the first 2 go, so the last added remain. The return above keeps the
  // subtraction from wrapping below zero.
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(lines_.size() - count));
  changed_ = true;
}

std::vector<std::string> tvaufile::get() const {
  std::lock_guard l(mu_);
  return lines_;
}

size_t tvaufile::count() const {
  std::lock_guard l(mu_);
  return lines_.size();
}

std::string tvaufile::text() const {
  std::lock_guard l(mu_);
  std::string out;
  for (const auto& line : lines_) out += line + "\r\n";
  return out;
}

bool tvaufile::changed() const {
  std::lock_guard l(mu_);
  return changed_;
}

void tvaufile::tracecontent() const {
  // get() locks mu_ itself, and a std::mutex must not be locked twice by one thread, so no lock is
  // taken here.
  const auto lines = get();
  core::trace(fmt::format("110 {} {}", name_, id_));
  for (const auto& line : lines) core::trace("110 " + line);
}

}  // namespace qorv::vaulting
