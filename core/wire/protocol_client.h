// The client end of the command protocol: one connection, one request, one reply. Used by the
// tests and the portals.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/wire/wire_format.h"

namespace qorv::platform {
class Connection;
}

namespace qorv::core {

struct ClientOptions {
  std::string host = "127.0.0.1";     // numeric address or "localhost"
  uint16_t port = 1955;               // 1956 minus the instance
  std::string bind_address;           // local address to send from; empty: any
  int64_t connect_timeout_ms = 10000;
  int64_t reply_timeout_ms = 60000;   // for the reply header, and again for its payload
  size_t reply_limit = 20000000;      // payload bytes taken at most
  int64_t overall_timeout_ms = 0;     // above 0: the whole exchange ends by then (reply 9993)
};

struct ClientReply {
  // The reply's header. Its retcode is the collector's, or -1 (no connection), 9992 (the reply
  // header could not be read) or 9993 (no reply in time).
  tsockhead head;
  std::string payload;    // at most reply_limit bytes
  bool complete = false;  // the whole announced payload arrived
  std::string error;      // why the exchange failed, for traces

  int32_t retcode() const { return head.retcode; }
  std::string text() const { return reply_text(payload); }
};

// An exchange whose reply payload is read as it arrives: the request is sent and the reply's
// header read when it is opened, then read_some hands the payload on piece by piece.
class ReplyStream {
 public:
  ReplyStream();
  ReplyStream(ReplyStream&&) noexcept;
  ReplyStream& operator=(ReplyStream&&) noexcept;
  ~ReplyStream();

  // As in ClientReply: the collector's header, or the client's codes; 9993 also once the
  // overall deadline passed while the payload was read.
  const tsockhead& head() const { return head_; }
  int32_t retcode() const { return head_.retcode; }
  // Payload bytes that will be read: the announced length, at most reply_limit.
  size_t size() const { return size_; }
  size_t received() const { return got_; }
  // The reply's header came and its whole announced payload after it.
  bool complete() const { return conn_ != nullptr && got_ == announced_; }
  const std::string& error() const { return error_; }

  // Up to n bytes of the payload into buf, waiting for the first of them; 0 once size() bytes
  // were read, and when the payload ended early (closed, no byte within the reply time-out, or
  // the deadline).
  size_t read_some(char* buf, size_t n);

 private:
  friend class ProtocolClient;
  // The payload stopped before its announced length: 9993 when the deadline passed.
  void stopped_short();

  std::unique_ptr<platform::Connection> conn_;
  tsockhead head_;
  size_t announced_ = 0;
  size_t size_ = 0;
  size_t got_ = 0;
  int64_t read_timeout_ms_ = 0;
  bool deadline_ = false;
  bool ended_ = false;
  std::string error_;
};

class ProtocolClient {
 public:
  explicit ProtocolClient(ClientOptions options) : opt_(std::move(options)) {}

  // A text request (internal text, fields joined by #7): the first character plain, the rest
  // scrambled with the start key (1..127) or plain with key 0 or below.
  ClientReply request(std::string_view text, int16_t clientvers, int8_t key, int8_t servnum = 0) const;
  // A record upload Z with target zcmd.
  ClientReply upload(char zcmd, std::string_view record, int16_t clientvers) const;
  // The header as given (len included) and the payload, in two writes; then the reply.
  ClientReply send(const tsockhead& head, std::string_view payload) const;
  // Any bytes in one write (malformed frames); then the reply, when one comes.
  ClientReply send_raw(std::string_view bytes) const;
  // A text request as request() sends it, its reply payload left to be read as it arrives.
  ReplyStream open_request(std::string_view text, int16_t clientvers, int8_t key, int8_t servnum = 0) const;

  const ClientOptions& options() const { return opt_; }

 private:
  ClientReply exchange(std::string_view first, std::string_view second) const;
  ReplyStream open(std::string_view first, std::string_view second) const;
  ClientOptions opt_;
};

// The payload of a text request: the first character as it is, then the rest scrambled with
// key when key > 0.
std::string request_payload(std::string_view text, int8_t key);

}  // namespace qorv::core
