// File transfer by FTP: one file fetched from a server into a local folder, streamed to disk
// under a temporary name, checked against the size the server announced, then renamed.
#pragma once
#include <functional>
#include <string>

namespace qorv::platform {

struct FtpFetchRequest {
  std::string url;                 // "ftp://host[:port]/folder/file" (folder and file given plain)
  std::string user = "anonymous";
  std::string password;            // an e-mail-style password for an anonymous login
  bool text = false;               // text mode (the catalogue), else binary
  long connect_timeout_s = 30;
  long low_speed_time_s = 60;      // a transfer that moves under 1 byte a second this long fails
  long long max_bytes = 0;         // 0: no cap
};

struct FtpFetchResult {
  bool ok = false;
  std::string error;               // why it failed (libcurl's words, or the size check)
  long long bytes = 0;             // written
  long long announced = -1;        // the size the server announced, -1 when it gave none
  std::string sha256;              // lower-case hex of the written bytes
};

// Fetches req.url into local_path (mode 0644, never executable). Nothing is left at local_path
// or under a temporary name when the fetch fails; a good fetch replaces a file of that name.
// The temporary file sits beside local_path, named "." + its name + ".partial" + six characters.
FtpFetchResult ftp_fetch(const FtpFetchRequest& req, const std::string& local_path);

// True for a name that ftp_fetch uses for a file it is still writing.
bool is_partial_fetch_name(const std::string& name);

}  // namespace qorv::platform
