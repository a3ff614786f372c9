// The lines of one report run. Each line is kept once, in the run's line store; the full report,
// the definitions' reports and the owner groups' sub-reports list the places of their lines, so
// a line that goes to several of them is neither built nor copied again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::reporting {

// The texts of a run's lines back to back in one buffer, each followed by CR LF, so that the
// full report, which lists every line in order, is the buffer itself. The buffer grows with
// realloc: a large block moves to a larger place without its pages being copied or touched again.
class LineStore {
 public:
  LineStore() = default;
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;
  ~LineStore();

  // The place of the new line.
  uint32_t add(std::string_view line);
  std::string_view line(uint32_t place) const {
    const size_t start = place == 0 ? 0 : ends_[place - 1];
    return std::string_view(text_ + start, ends_[place] - start - 2);
  }
  size_t size() const { return ends_.size(); }
  // Every line with its CR LF.
  std::string_view text() const { return std::string_view(text_, used_); }

 private:
  char* text_ = nullptr;
  size_t used_ = 0, room_ = 0;
  std::vector<size_t> ends_;  // one past each line's CR LF
};

// One report: its lines in order, read as views of the store's texts (valid while the list or
// another list of the run keeps the store).
class ReportList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const ReportList* list, size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    std::string_view operator[](difference_type n) const { return (*list_)[i_ + static_cast<size_t>(n)]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { const_iterator t = *this; ++i_; return t; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { const_iterator t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type n) { i_ += static_cast<size_t>(n); return *this; }
    const_iterator& operator-=(difference_type n) { i_ -= static_cast<size_t>(n); return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const ReportList* list_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = size_t;

  ReportList() = default;

  // Adds a line that is already in the store; a list takes the lines of one store.
  void add_place(const std::shared_ptr<LineStore>& store, uint32_t place);
  // Adds a line of this list alone (a special-instructions line), kept in a store of its own.
  void push_back(std::string_view line);

  size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  size_t capacity() const { return places_.capacity(); }
  std::string_view operator[](size_t i) const {
    const uint32_t p = places_[i];
    return p & kOwn ? own_->line(p & ~kOwn) : store_->line(p);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Cuts the list back to its first n lines (the store keeps them).
  void truncate(size_t n);
  // Puts a line of the store in at index i (at most size()).
  void insert_place(size_t i, const std::shared_ptr<LineStore>& store, uint32_t place);
  void clear();
  // Empties the list and gives its memory and its hold on the store back.
  void release();

  // The lines as the saved files hold them, each followed by CR LF: the store's text itself when
  // the list is every line of its store in order.
  std::string_view file_text(std::string& scratch) const;

  // The lines as strings of their own, for callers that keep or change them.
  std::vector<std::string> strings() const;
  operator std::vector<std::string>() const { return strings(); }  // NOLINT: reads as the lines it lists

  friend bool operator==(const ReportList& a, const std::vector<std::string>& b);
  friend bool operator==(const ReportList& a, const ReportList& b);

 private:
  static constexpr uint32_t kOwn = 0x80000000u;  // a place in own_
  std::shared_ptr<LineStore> store_;
  std::shared_ptr<LineStore> own_;  // shared by copies of the list, which add their own places
  std::vector<uint32_t> places_;
  bool in_order_ = true;  // places_ is 0, 1, 2 ... of store_
};

}  // namespace qorv::reporting
