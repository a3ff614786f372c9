// libcurl's and libsodium's process-wide start, once, before the first transfer.
#pragma once
#include <curl/curl.h>
#include <sodium.h>

#include <cstdio>
#include <mutex>

namespace qorv::platform {

inline void curl_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::fprintf(stderr, "libsodium could not start\n");
  });
}

}  // namespace qorv::platform
