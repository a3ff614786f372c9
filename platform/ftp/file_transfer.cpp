// FTP and SFTP sessions on libcurl, and the whole-file copy.
#include "platform/ftp/file_transfer.h"
#include "platform/ftp/curl_start.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qorv::platform {

namespace {

// Throws the listing of connect away. Returning the full count tells libcurl that the data was
// taken; a smaller one would end the transfer.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A fetch's file and its cap: a peer that sends more than the cap gets the transfer ended.
struct CappedFile {
  std::FILE* f;
  long long max_bytes;  // 0: no cap
  long long written = 0;
  bool over = false;
};

size_t to_file(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<CappedFile*>(user);
  const size_t len = size * n;
  // The cap is checked before the chunk is written. With a cap of 100 and 90 bytes written, a
  // chunk of 10 passes and a chunk of 20 is refused whole, leaving 90 in the file.
  if (c->max_bytes > 0 && c->written + static_cast<long long>(len) > c->max_bytes) {
    c->over = true;
    return 0;  // ends the transfer with a write error
  }
  c->written += static_cast<long long>(len);
  // With an item size of 1, fwrite returns a byte count, so a short write on a full disk differs
  // from len and libcurl ends the transfer.
  return std::fwrite(data, 1, len, c->f);
}

size_t from_file(char* data, size_t size, size_t n, void* user) {
  return std::fread(data, 1, size * n, static_cast<std::FILE*>(user));
}

// The append starts where the remote file ends; the local file is read from its start.
int no_seek(void*, curl_off_t, int) { return CURL_SEEKFUNC_OK; }

std::string sha256_fingerprint(const char* key, size_t len) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key), len);
  // A 32-byte digest takes 43 base64 characters without padding, so 64 leaves room for the closing
  // zero.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + b64;
}

// libcurl calls this while the SSH connection is set up, with the result of its known-hosts lookup
// in match. A matching key leaves the string untouched. Any other result rejects the key and
// writes the fingerprint through user, and perform takes a non-empty string as the sign of a
// refused key.
int check_key(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user) {
  auto* fp = static_cast<std::string*>(user);
  if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
  *fp = found && found->key ? sha256_fingerprint(found->key, found->len ? found->len : std::strlen(found->key))
                            : std::string("unknown");
  *fp += match == CURLKHMATCH_MISMATCH ? " (changed)" : " (unknown)";
  return CURLKHSTAT_REJECT;
}

}  // namespace

// Keeps libcurl's types out of the header. The handle is given the addresses of errbuf and
// key_seen, so they must stay in place as long as it may run a transfer.
struct TransferSession::Impl {
  CURL* h = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string key_seen;
};

TransferSession::TransferSession(TransferEndpoint ep) : ep_(std::move(ep)), impl_(std::make_unique<Impl>()) {
  // The process-wide start has to come before the first handle is made. A handle that could not be
  // made stays null here, and connect, get, append and remote_size test for it.
  curl_start();
  if (ep_.port == 0) ep_.port = ep_.sftp ? 22 : 21;
  impl_->h = curl_easy_init();
}

TransferSession::~TransferSession() {
  if (impl_->h) curl_easy_cleanup(impl_->h);
}

std::string TransferSession::url(const std::string& path) const {
  std::string host = ep_.host.find(':') != std::string::npos ? "[" + ep_.host + "]" : ep_.host;
  std::string out = std::string(ep_.sftp ? "sftp://" : "ftp://") + host + ":" + std::to_string(ep_.port) + "/";
  std::string p = path;
  if (!p.empty() && p[0] == '/') {
    // FTP paths are relative to the login folder unless the first step is "%2F".
    if (!ep_.sftp) out += "%2F";
    p.erase(0, 1);
  } else if (ep_.sftp) {
    out += "~/";
  }
  // The path is escaped one step at a time, because escaping it whole would turn the slashes into
  // %2F as well.
  size_t start = 0;
  while (start < p.size()) {
    size_t e = p.find('/', start);
    if (e == std::string::npos) e = p.size();
    const std::string seg = p.substr(start, e - start);
    char* esc = curl_easy_escape(impl_->h, seg.c_str(), static_cast<int>(seg.size()));
    out += esc ? esc : "";
    curl_free(esc);
    if (e < p.size()) out += "/";
    start = e + 1;
  }
  return out;
}

// Adds the options shared by all transfers, runs the handle and turns a failure into error_.
// Callers first reset the handle, which drops the options of the previous transfer but keeps its
// connection open for reuse, and then set their own options.
bool TransferSession::perform(const char* what) {
  CURL* h = impl_->h;
  impl_->errbuf[0] = 0;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, ep_.sftp ? "sftp" : "ftp");
  // Keeps libcurl from using signals for its time-outs, which would be trouble in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERNAME, ep_.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, ep_.password.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ep_.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ep_.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->errbuf);
  if (ep_.sftp) {
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
    curl_easy_setopt(h, CURLOPT_SSH_COMPRESSION, 1L);
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, ep_.known_hosts.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, check_key);
    curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, &impl_->key_seen);
  } else {
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
  }
  // Cleared before the run, so that text found here afterwards comes from this transfer's host key
  // check.
  impl_->key_seen.clear();
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return true;
  if (!impl_->key_seen.empty()) {
    fingerprint_ = impl_->key_seen;
    error_ = "host key not known for " + ep_.host + " : " + fingerprint_;
  } else {
    error_ = std::string(what) + " : " + (impl_->errbuf[0] ? impl_->errbuf : curl_easy_strerror(rc));
  }
  return false;
}

bool TransferSession::connect(const std::string& folder) {
  if (!impl_->h) {
    error_ = "cannot create a transfer session";
    return false;
  }
  curl_easy_reset(impl_->h);
  std::string f = folder;
  // The closing slash makes libcurl list a folder; without it the last step would be fetched as a
  // file.
  if (f.empty() || f.back() != '/') f += "/";
  if (f == "/" && ep_.sftp) f = "~/";
  // For SFTP, url() puts "~/" before a relative path itself, so passing "~/" on would give "~/~/".
  curl_easy_setopt(impl_->h, CURLOPT_URL, (f == "~/" ? url("") : url(f)).c_str());
  curl_easy_setopt(impl_->h, CURLOPT_WRITEFUNCTION, discard);
  if (!ep_.sftp) curl_easy_setopt(impl_->h, CURLOPT_DIRLISTONLY, 1L);
  return perform("connect");
}

bool TransferSession::get(const std::string& remote, const std::string& local) {
  if (!impl_->h) return false;
  // The temporary lies in the same folder as local, so the rename stays within one file system and
  // replaces the old file in one step.
  const std::string tmp = local + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    error_ = "cannot create " + local + " : " + std::strerror(errno);
    return false;
  }
  curl_easy_reset(impl_->h);
  curl_easy_setopt(impl_->h, CURLOPT_URL, url(remote).c_str());
  CappedFile capped{f, ep_.max_bytes};
  curl_easy_setopt(impl_->h, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(impl_->h, CURLOPT_WRITEDATA, &capped);
  curl_easy_setopt(impl_->h, CURLOPT_TRANSFERTEXT, 0L);
  bool ok = perform("get");
  over_cap_ = capped.over;
  // When to_file stops at the cap, libcurl reports a plain write error, so the text set by perform
  // is replaced with the real reason.
  if (capped.over) {
    error_ = fmt::format("{} is larger than the cap of {} bytes and is not kept", remote, ep_.max_bytes);
    ok = false;
  }
  // fflush hands the stdio buffer to the system and fsync sends it to the disk; both must come
  // before the rename. An earlier transfer error keeps its text.
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    if (ok) error_ = "cannot write " + local;
    ok = false;
  }
  std::fclose(f);
  if (ok && std::rename(tmp.c_str(), local.c_str()) != 0) {
    error_ = "cannot rename to " + local;
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Asks for the size without fetching the content. A failed query puts the earlier error text back
// but leaves fingerprint_ as perform set it, and append relies on that.
long long TransferSession::remote_size(const std::string& remote) {
  if (!impl_->h) return -1;
  curl_easy_reset(impl_->h);
  curl_easy_setopt(impl_->h, CURLOPT_URL, url(remote).c_str());
  curl_easy_setopt(impl_->h, CURLOPT_NOBODY, 1L);
  const std::string keep = error_;
  if (!perform("size")) {
    error_ = keep;
    return -1;
  }
  curl_off_t n = -1;
  curl_easy_getinfo(impl_->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
  return n;
}

bool TransferSession::append(const std::string& local, const std::string& remote) {
  if (!impl_->h) return false;
  // OpenSSH's server may not honour the append flag: an SFTP append writes from the remote
  // file's end instead.
  const long long at = ep_.sftp ? remote_size(remote) : -1;
  // The size query may have failed on a refused host key, which perform records in fingerprint_;
  // the upload is then not tried.
  if (!fingerprint_.empty()) return false;
  std::FILE* f = std::fopen(local.c_str(), "rb");
  if (!f) {
    error_ = "cannot open " + local + " : " + std::strerror(errno);
    return false;
  }
  // The reset also drops the no-body option that remote_size left on the handle.
  curl_easy_reset(impl_->h);
  curl_easy_setopt(impl_->h, CURLOPT_URL, url(remote).c_str());
  curl_easy_setopt(impl_->h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(impl_->h, CURLOPT_READFUNCTION, from_file);
  curl_easy_setopt(impl_->h, CURLOPT_READDATA, f);
  if (ep_.sftp) {
    if (at > 0) {
      // A resume offset makes libcurl write at that place in the remote file and also skip as many
      // bytes of the source. no_seek reports that skip as done without moving, so with 500 bytes
      // there and 20 here, all 20 land at offsets 500 to 519.
      curl_easy_setopt(impl_->h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(at));
      curl_easy_setopt(impl_->h, CURLOPT_SEEKFUNCTION, no_seek);
    }
  } else {
    curl_easy_setopt(impl_->h, CURLOPT_APPEND, 1L);
    curl_easy_setopt(impl_->h, CURLOPT_TRANSFERTEXT, 1L);
  }
  const bool ok = perform("append");
  std::fclose(f);
  return ok;
}

bool copy_file_whole(const std::string& from, const std::string& to, std::string* err, long long max_bytes) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (err) *err = "cannot open " + from + " : " + std::strerror(errno);
    return false;
  }
  const std::string tmp = to + ".part";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    if (err) *err = "cannot create " + to + " : " + std::strerror(errno);
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  long long copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      if (err) *err = "cannot read " + from + " : " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    copied += n;
    // The count is taken from the bytes read, before they are written: with a cap of 100, a file
    // of 100 bytes passes and one of 101 fails.
    if (max_bytes > 0 && copied > max_bytes) {
      ok = false;
      if (err) *err = fmt::format("{} is larger than the cap of {} bytes and is not kept", from, max_bytes);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        if (err) *err = "cannot write " + to + " : " + std::strerror(errno);
        break;
      }
      done += w;
    }
    // The break in the write loop leaves that loop alone, so the failure is tested again here to
    // stop reading.
    if (!ok) break;
  }
  ::close(in);
  if (::fsync(out) != 0) ok = false;
  // The descriptor is closed on the failed paths too, and a late write error can still show up at
  // close.
  if (::close(out) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) {
    ok = false;
    if (err) *err = "cannot rename to " + to + " : " + std::strerror(errno);
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace qorv::platform
