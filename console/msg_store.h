// `tmsglist`: the newest console lines of one kind in a ring of 1,501 slots with ascending ids,
// so that a reader asks for every line after the id it already has; saved to and loaded from a
// text file (Windows-1252, CR LF, newest first after a first line with the unalerted count).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::console {

constexpr int kStoreSlots = 1501;
constexpr int kStoreWalk = 1500;  // saves and walks stop after this many lines
constexpr size_t kStoreMinText = 10;
constexpr size_t kStoreMaxText = 1600;
constexpr int kStoreNewestWrap = 2147483647;
constexpr int kStoreAlertClamp = 1505;

// Every member takes the store's lock, readers included.
class tmsglist {
 public:
  // `create`: empty. `myid` names the server in trace lines (0 for the global stores).
  explicit tmsglist(int myid = 0);

  void init();
  void load(const std::string& fname);
  // Saves to fname from now on; the lines and ids stay (the server's folder was renamed).
  void retarget(const std::string& fname);
  // Saves to the file of the last load; false (traced) when it could not be written.
  bool save();
  // A text of 10 to 1,600 characters gets the next id; false (traced) otherwise.
  bool add(std::string_view txt);
  // The same for the text made of these parts, written straight into its slot.
  bool add_joined(std::initializer_list<std::string_view> parts);
  // A console line in the per-server form, category + stamp + " " + line, and in the global
  // stores' form, category + server + " : " + stamp + " " + line; the same as add_joined of
  // those parts.
  bool add_line(char category, std::string_view stamp, std::string_view line);
  bool add_line(char category, std::string_view server, std::string_view stamp, std::string_view line);
  // The lines after lastid, oldest first, inserted at the top of retlist; at most nummsg and
  // 1,500 slots are visited. A non-empty server keeps only texts whose name (from the second
  // character to the first " : ") upper-cased equals it. Returns `newest`.
  int getuntil(int lastid, int nummsg, std::vector<std::string>& retlist, std::string_view server = {}) const;
  // The alert check's read: the lines after `lastalert` (at most 1,500), oldest first, and
  // `lastalert` := `newest`, under one lock so that no line added meanwhile is skipped.
  std::vector<std::string> take_unalerted();
  // Of the last 100 slots, newest first, the first 20 texts that hold "Node: " + node: each
  // from its first "ANE" on (texts without one add nothing).
  void getnode(std::string_view node, std::vector<std::string>& st) const;
  std::string status() const;

  int newest() const;
  int nextentry() const;
  int lastalert() const;
  void set_lastalert(int v);
  void set_myid(int id);
  std::string filename() const;

 private:
  std::string prefix() const;
  std::string status_locked() const;
  // Text: size() and write(char*) of that many bytes.
  template <class Text>
  bool add_locked(const Text& text);
  template <class Text>
  bool add_guarded(const Text& text);
  int walk_locked(int lastid, int nummsg, std::vector<std::string>& out, std::string_view server) const;

  // Where a slot's text lies in the arena.
  struct Span {
    uint32_t off = 0;
    uint32_t len = 0;
  };
  std::string_view text_of(int slot) const { return {arena_.get() + at_[slot].off, at_[slot].len}; }
  // Room for a text of len bytes after the slot at nextentry_ has left the ring: its offset.
  size_t room_for(size_t len);
  // Copies the live texts, oldest first, into an arena of cap bytes.
  void rebuild(size_t cap);
  int oldest_live() const;

  mutable std::mutex mu_;
  std::string myfilename_;
  int nextentry_ = 0;
  int newest_ = 1;
  int myid_ = 0;
  int lastalert_ = 0;
  // The texts lie one after another in one circular byte arena, oldest to newest from the
  // oldest slot's offset to head_: a line is one copy into memory written in order, not a
  // string of its own per slot.
  std::unique_ptr<char[]> arena_;
  size_t cap_ = 0;
  size_t head_ = 0;
  size_t live_ = 0;  // bytes of the texts in the ring
  std::vector<Span> at_;
  std::vector<int> id_;
};

// The server name of a global store text ("C" + name + " : " + ...), upper-cased; the whole
// name before the first " : ", empty when the text has none.
std::string store_text_server(std::string_view text);

}  // namespace qorv::console
