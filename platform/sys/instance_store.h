// The instance store: the small typed name/value set each collector instance keeps between runs
// (next run times, grid update stamps), one text file per instance, rewritten whole on every write.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tdatetime.h"

namespace qorv::platform {

// File form, one value a line, `name=type:value`:
//   text      the bytes as they are, with "\\" "\n" "\r" escaped as \\ \n \r
//   int       a decimal 64-bit integer
//   datetime  the TDateTime double in its shortest exact decimal form (reads back bit for bit)
//   binary    the bytes as lower-case hex
// Lines starting with '#' are comments. Names are looked up without regard to ASCII case, as the
// registry did. A garbled line is skipped on load (reported in the error text) and written back as
// it stood, so a hand edit is never lost. Every write saves the whole file atomically before it
// returns; a failed save leaves memory as it was and returns false.
class InstanceStore {
 public:
  explicit InstanceStore(std::string path);

  // Reads the file. A missing file is an empty store (true). An unreadable file returns false and
  // the store refuses every write, so it is never saved over. Garbled lines only add to *err.
  bool load(std::string* err = nullptr);

  std::optional<std::string> read_text(std::string_view name) const;
  std::optional<int64_t> read_int(std::string_view name) const;
  std::optional<TDateTime> read_datetime(std::string_view name) const;
  std::optional<std::string> read_binary(std::string_view name) const;
  bool contains(std::string_view name) const;

  // False (with the reason in *err) for a bad name, a non-finite TDateTime or a failed save.
  bool write_text(std::string_view name, std::string_view value, std::string* err = nullptr);
  bool write_int(std::string_view name, int64_t value, std::string* err = nullptr);
  bool write_datetime(std::string_view name, TDateTime value, std::string* err = nullptr);
  bool write_binary(std::string_view name, std::string_view bytes, std::string* err = nullptr);
  // True when the name is gone afterwards (also when it was never there).
  bool erase(std::string_view name, std::string* err = nullptr);

  const std::string& path() const { return path_; }

  // A name holds printable ASCII without '=' and without blanks at either end, 1 to 255 chars.
  static bool valid_name(std::string_view name);

 private:
  enum class Type { Text, Int, DateTime, Binary };
  struct Value {
    std::string name;  // as first written
    Type type;
    std::string data;  // text/binary bytes, or the encoded number
  };
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  bool put(std::string_view name, Type type, std::string data, std::string* err);
  std::optional<std::string> get(std::string_view name, Type type) const;
  std::string render() const;

  std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, Value, NoCase> values_;
  std::vector<std::string> garbled_;
  bool broken_ = false;
  std::string broken_reason_;
};

}  // namespace qorv::platform
