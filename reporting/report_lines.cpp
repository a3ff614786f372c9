/*
 * Appends line texts to a growing buffer and keeps each report as a list of places in it. Lines
 * already in the shared store come in through add_place or insert_place; push_back puts a line
 * into the list's own store and marks its place with kOwn. These calls keep in_order_ up to date,
 * which lets file_text return the buffer without joining lines.
 */
#include "reporting/report_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace qorv::reporting {

LineStore::~LineStore() { std::free(text_); }

uint32_t LineStore::add(std::string_view line) {
  // Places stay below 0x7fffffff, which leaves the top bit free for kOwn.
  if (ends_.size() >= 0x7fffffffu) throw std::length_error("report of too many lines");
  const size_t need = used_ + line.size() + 2;
  if (need > room_) {
    const size_t room = std::max({need, room_ * 2, size_t{4096}});
    // Growing can move the buffer, which ends views taken earlier, so line must not point into
    // this store. text_ is replaced only on success, since a failed realloc leaves the old block
    // valid.
    char* grown = static_cast<char*>(std::realloc(text_, room));
    if (!grown) throw std::bad_alloc();
    text_ = grown;
    room_ = room;
  }
  if (!line.empty()) std::memcpy(text_ + used_, line.data(), line.size());
  used_ += line.size();
  text_[used_++] = '\r';
  text_[used_++] = '\n';
  ends_.push_back(used_);
  return static_cast<uint32_t>(ends_.size() - 1);
}

void ReportList::add_place(const std::shared_ptr<LineStore>& store, uint32_t place) {
  if (store_ != store) {
    if (store_ && !places_.empty()) throw std::logic_error("report list of two line stores");
    store_ = store;
  }
  in_order_ = in_order_ && place == places_.size();
  places_.push_back(place);
}

void ReportList::push_back(std::string_view line) {
  if (!own_) own_ = std::make_shared<LineStore>();
  places_.push_back(own_->add(line) | kOwn);
  in_order_ = false;
}

void ReportList::insert_place(size_t i, const std::shared_ptr<LineStore>& store, uint32_t place) {
  if (store_ != store) {
    if (store_ && !places_.empty()) throw std::logic_error("report list of two line stores");
    store_ = store;
  }
  places_.insert(places_.begin() + static_cast<std::ptrdiff_t>(std::min(i, places_.size())), place);
  in_order_ = false;
}

// in_order_ can stay: the front part of 0, 1, 2 ... is still in order.
void ReportList::truncate(size_t n) {
  if (n < places_.size()) places_.resize(n);
}

void ReportList::clear() {
  places_.clear();
  in_order_ = true;
}

void ReportList::release() {
  std::vector<uint32_t>().swap(places_);
  store_.reset();
  own_.reset();
  in_order_ = true;
}

std::string_view ReportList::file_text(std::string& scratch) const {
  // The size test matters because a list cut short is in order too, but lacks the store's last
  // lines.
  if (in_order_ && store_ && places_.size() == store_->size()) return store_->text();
  size_t n = 0;
  for (std::string_view l : *this) n += l.size() + 2;
  scratch.clear();
  scratch.reserve(n);
  for (std::string_view l : *this) {
    scratch += l;
    scratch += "\r\n";
  }
  return scratch;
}

std::vector<std::string> ReportList::strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view l : *this) out.emplace_back(l);
  return out;
}

bool operator==(const ReportList& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const ReportList& a, const ReportList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace qorv::reporting
