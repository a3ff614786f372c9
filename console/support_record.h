// The support record `tsupportrec` ("supportrec.dat", 160 bytes) and the names it may carry.
#pragma once
#include <string>
#include <string_view>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::console {

inline constexpr size_t kSupportRecSize = 160;
inline constexpr const char* kSupportRecFile = "supportrec.dat";

struct tsupportrec {
  bool active = false;
  int32_t minutes = 0;
  std::string unread;  // bytes 8..23, kept as uploaded (16 bytes)
  platform::TDateTime endtime = 0;
  std::string admin;     // string[40]
  std::string password;  // string[40]; empty on disk, the clear value lives in the secrets folder
  std::string server;    // string[45]

  // The memory image (filler bytes 1..3 zero, bytes 8..23 as kept).
  platform::RecordImage to_image() const;
  static tsupportrec from_image(const platform::RecordImage& img);
};

// An administrator id that may go into the collection's file names and the client's arguments:
// 1 to 40 letters, digits, "_", "-", ".", "+", "&", "@", not beginning with "-" or ".".
bool is_plain_tsm_name(std::string_view name);

// Reads "supportrec.dat" of the data path (the password from the secrets folder, or the clear
// field of an older file). False when the file is missing or not 160 bytes (*err says which).
bool load_supportrec(tsupportrec& rec, std::string* err);
// Writes it whole through the atomic save; the password goes to the secrets folder.
bool store_supportrec(const tsupportrec& rec, std::string* err);

}  // namespace qorv::console
