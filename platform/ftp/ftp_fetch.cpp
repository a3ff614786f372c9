// The FTP fetch on libcurl: passive mode, anonymous login, connect and low-speed time-outs, a
// size cap, SHA-256 computed as the bytes arrive.
#include "platform/ftp/ftp_fetch.h"
#include "platform/ftp/curl_start.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qorv::platform {

namespace {

// Carries the state of one fetch through libcurl's callback. on_data can tell libcurl no more than
// that it stopped, so over_cap and write_errno keep the reason for ftp_fetch to read afterwards.
struct Sink {
  int fd = -1;
  long long bytes = 0;
  long long cap = 0;
  bool over_cap = false;
  int write_errno = 0;
  crypto_hash_sha256_state sha;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  Sink* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (s->cap > 0 && s->bytes + static_cast<long long>(len) > s->cap) {
    s->over_cap = true;
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t w = ::write(s->fd, data + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 need not set errno; EIO makes sure the field is not zero, which is
      // how ftp_fetch sees the failure.
      s->write_errno = errno ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  // Hash and count move on after the whole chunk was written, so both describe what is in the
  // file.
  crypto_hash_sha256_update(&s->sha, reinterpret_cast<const unsigned char*>(data), len);
  s->bytes += static_cast<long long>(len);
  return len;
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 gives "a7".
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

}  // namespace

bool is_partial_fetch_name(const std::string& name) {
  const size_t p = name.rfind(".partial");
  // The 8 is the length of ".partial" and the 6 that of mkostemp's ending. In
  // ".report.txt.partialAbC123" the mark is found at 11, and 11 + 8 + 6 is the full length of 25.
  return !name.empty() && name[0] == '.' && p != std::string::npos && p + 8 + 6 == name.size();
}

FtpFetchResult ftp_fetch(const FtpFetchRequest& req, const std::string& local_path) {
  FtpFetchResult r;
  curl_start();
  const size_t slash = local_path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : local_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? local_path : local_path.substr(slash + 1);
  // For "in/a.txt" the pattern is "in/.a.txt.partialXXXXXX": the same folder, so the rename can
  // work, and the form that is_partial_fetch_name knows.
  std::string tmp = dir + "." + name + ".partialXXXXXX";
  Sink sink;
  sink.cap = req.max_bytes;
  sink.fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (sink.fd < 0) {
    r.error = std::string("cannot create the file : ") + std::strerror(errno);
    return r;
  }
  ::fchmod(sink.fd, 0644);
  crypto_hash_sha256_init(&sink.sha);
  // Each failure after the temporary was made leaves through here. The descriptor is closed unless
  // it was already marked as -1, and r keeps the byte counts set so far. The curl handle is not
  // touched, so it must be cleaned up before this is called.
  auto fail = [&](std::string why) {
    if (sink.fd >= 0) ::close(sink.fd);
    ::unlink(tmp.c_str());
    r.ok = false;
    r.error = std::move(why);
    return r;
  };

  CURL* h = curl_easy_init();
  if (!h) return fail("cannot create an FTP session");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERNAME, req.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, req.password.c_str());
  curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);  // passive: EPSV, then PASV
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
  curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, req.text ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, req.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.low_speed_time_s);
  // Lets libcurl refuse a file at once when the server announces too large a size; the check in
  // on_data covers a size that was not announced. An early refusal leaves over_cap false and is
  // reported with libcurl's text.
  if (req.max_bytes > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(h);
  curl_off_t announced = -1;
  // The announced size has to be read before the cleanup frees the handle; it stays -1 when the
  // server gave none.
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curl_easy_cleanup(h);
  r.bytes = sink.bytes;
  r.announced = announced;
  // The sink's own reasons are tested before rc, since after either of them rc would say no more
  // than that writing failed.
  if (sink.over_cap) return fail("the file is larger than the size cap of " + std::to_string(req.max_bytes) + " bytes");
  if (sink.write_errno) return fail(std::string("cannot write the file : ") + std::strerror(sink.write_errno));
  if (rc != CURLE_OK) return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  // A text transfer may change line ends, so only a binary one is held to the announced size.
  if (!req.text && announced >= 0 && announced != sink.bytes)
    return fail("short transfer : " + std::to_string(sink.bytes) + " of " + std::to_string(announced) + " bytes");
  if (::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) {
    sink.fd = -1;
    return fail(std::string("cannot write the file : ") + std::strerror(errno));
  }
  // Already closed, so a failed rename must not make fail close it again.
  sink.fd = -1;
  if (::rename(tmp.c_str(), local_path.c_str()) != 0) return fail(std::string("cannot rename : ") + std::strerror(errno));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sink.sha, digest);
  r.sha256 = hex(digest, sizeof digest);
  // Set last, so ok means that the file was synced, renamed and hashed.
  r.ok = true;
  return r;
}

}  // namespace qorv::platform
