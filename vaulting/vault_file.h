// `tvaufile`: one vault list file (a server's list in its vault folder, or a program-wide list of
// owner 99 in the data path), its lines in file order, a changed flag and a lock. Lines are
// Windows-1252 text; the file is written with CR LF and read with or without CR.
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace qorv::vaulting {

class tvaufile {
 public:
  // Owner 0..30 a server slot (the file is loaded and saved only while `in_use` says so), 99
  // program-wide. Loads the file when it exists.
  tvaufile(int id, std::string name, bool in_use);

  // Writes when changed (and the owner is 99 or in use), with the traces of a save.
  void save(bool in_use);
  void clear();
  void add(const std::string& txt);
  // Removes every line whose volume cell (the text before the first #7, the whole line when it
  // has none) equals vol; an empty vol removes nothing.
  void remove_volume(const std::string& vol);
  void replaceall(const std::vector<std::string>& list);
  // Removes the lines at these places (0-based); lines appended since stay where they are.
  void remove_places(const std::vector<size_t>& places);
  void cleanup();             // the lines beginning with "Total"
  void reduce(size_t count);  // lines from the top until at most count remain
  // Copies taken under the lock.
  std::vector<std::string> get() const;
  size_t count() const;
  std::string text() const;
  bool changed() const;
  void tracecontent() const;
  const std::string& file() const { return name_; }
  int id() const { return id_; }

 private:
  int id_;
  std::string name_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  bool changed_ = false;
};

}  // namespace qorv::vaulting
