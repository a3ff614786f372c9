// One exchange of the command protocol from the client's side.
#include "core/wire/protocol_client.h"

#include <algorithm>

#include "core/wire/scrambler.h"
#include "core/wire/wire_socket.h"
#include "platform/clock.h"
#include "platform/net/tcp_server.h"

namespace qorv::core {

// Empty text returns before text[0] is read. "S\aSRV" with key 5 becomes "S" followed by
// EncryptStr("\aSRV", 5); with key 0 or below it goes out unchanged. Callers take the header's len
// from the size of this result, not of the text.
std::string request_payload(std::string_view text, int8_t key) {
  if (text.empty()) return {};
  std::string out(1, text[0]);
  if (key > 0)
    out += EncryptStr(text.substr(1), static_cast<uint16_t>(key));
  else
    out.append(text.substr(1));
  return out;
}

namespace {

tsockhead text_head(size_t payload, int16_t clientvers, int8_t key, int8_t servnum) {
  tsockhead h;
  h.len = static_cast<int32_t>(payload);
  h.servnum = servnum;
  // A negative key is sent as 0, by the same key > 0 test as in request_payload. The two must
  // agree, or the header would announce a scrambling the payload does not have.
  h.encode = key > 0 ? key : 0;
  h.clientvers = clientvers;
  return h;
}

}  // namespace

// These are defaulted here because the header only forward-declares Connection, and destroying the
// unique_ptr needs the complete type.
ReplyStream::ReplyStream() = default;
ReplyStream::ReplyStream(ReplyStream&&) noexcept = default;
ReplyStream& ReplyStream::operator=(ReplyStream&&) noexcept = default;
ReplyStream::~ReplyStream() = default;

size_t ReplyStream::read_some(char* buf, size_t n) {
  // A call with n of 0 returns here without setting ended_, so it does not end the stream.
  if (!conn_ || ended_ || got_ >= size_ || n == 0) return 0;
  // The request is capped at what remains: with size_ 30, got_ 28 and a 7-byte buffer, it asks for
  // 2 bytes.
  const long k = conn_->read_some(buf, std::min(n, size_ - got_), read_timeout_ms_);
  if (k > 0) {
    got_ += static_cast<size_t>(k);
    return static_cast<size_t>(k);
  }
  // Zero and negative results both end the stream for good; later calls return 0 without touching
  // the connection.
  ended_ = true;
  stopped_short();
  return 0;
}

// A passed deadline overwrites both the collector's retcode and any earlier error. Otherwise the
// retcode stays, and "reply cut short" is set only when no error, such as "send failed", is there
// yet.
void ReplyStream::stopped_short() {
  if (deadline_ && conn_ && conn_->deadline_left_ms() == 0) {
    head_.retcode = kClientNoReply;
    error_ = "no reply in time";
  }
  if (error_.empty()) error_ = "reply cut short";
}

ClientReply ProtocolClient::request(std::string_view text, int16_t clientvers, int8_t key, int8_t servnum) const {
  const std::string payload = request_payload(text, key);
  return send(text_head(payload.size(), clientvers, key, servnum), payload);
}

ReplyStream ProtocolClient::open_request(std::string_view text, int16_t clientvers, int8_t key, int8_t servnum) const {
  const std::string payload = request_payload(text, key);
  const std::string hb = text_head(payload.size(), clientvers, key, servnum).to_bytes();
  // The local strings need only live through this call, since open has written both before it
  // returns.
  return open(hb, payload);
}

ClientReply ProtocolClient::upload(char zcmd, std::string_view record, int16_t clientvers) const {
  const std::string payload = upload_payload(zcmd, record);
  // Only len and clientvers are set; the other fields keep the defaults of tsockhead.
  tsockhead h;
  h.len = static_cast<int32_t>(payload.size());
  h.clientvers = clientvers;
  return send(h, payload);
}

ClientReply ProtocolClient::send(const tsockhead& head, std::string_view payload) const {
  const std::string hb = head.to_bytes();
  return exchange(hb, payload);
}

ClientReply ProtocolClient::send_raw(std::string_view bytes) const { return exchange(bytes, {}); }

ReplyStream ProtocolClient::open(std::string_view first, std::string_view second) const {
  ReplyStream s;
  // Set ahead of the connect so that the early return below carries this code.
  s.head_.retcode = kClientNoConnection;
  int fd = wire_connect(opt_.host, opt_.port, opt_.bind_address, opt_.connect_timeout_ms, &s.error_);
  if (fd < 0) return s;
  auto conn = std::make_unique<platform::Connection>(fd);
  // The deadline is set after the connect, which has its own time-out.
  if (opt_.overall_timeout_ms > 0) conn->set_deadline(opt_.overall_timeout_ms);
  wire_set_send_timeout(fd, opt_.reply_timeout_ms);
  if (!conn->write_all(first.data(), first.size()) ||
      (!second.empty() && !conn->write_all(second.data(), second.size()))) {
    // The collector may have answered and closed before reading everything; read on.
    s.error_ = "send failed";
  }
  const int64_t start = platform::sys_clock().monotonic_ms();
  char hb[kSockheadSize];
  if (!conn->read_exact(hb, sizeof hb, opt_.reply_timeout_ms)) {
    // A failed read gives no reason, so elapsed time decides. With a 2000 ms time-out, a hang-up
    // after 5 ms gives kClientHeaderUnreadable, and a wait of 2000 ms or a spent deadline gives
    // kClientNoReply.
    const bool late = platform::sys_clock().monotonic_ms() - start >= opt_.reply_timeout_ms ||
                      (opt_.overall_timeout_ms > 0 && conn->deadline_left_ms() == 0);
    s.head_.retcode = late ? kClientNoReply : kClientHeaderUnreadable;
    if (s.error_.empty()) s.error_ = late ? "no reply in time" : "reply header unreadable";
    return s;
  }
  s.head_ = tsockhead::from_bytes(std::string_view(hb, sizeof hb));
  // A negative len counts as an empty payload. An announced 100 with a limit of 30 gives size_ 30,
  // and complete() stays false because it compares with the 100.
  s.announced_ = s.head_.len > 0 ? static_cast<size_t>(s.head_.len) : 0;
  s.size_ = std::min(s.announced_, opt_.reply_limit);
  s.read_timeout_ms_ = opt_.reply_timeout_ms;
  s.deadline_ = opt_.overall_timeout_ms > 0;
  // Handed over only once the header is read, so a null conn_ marks a failed exchange: complete()
  // is false and read_some returns 0.
  s.conn_ = std::move(conn);
  return s;
}

ClientReply ProtocolClient::exchange(std::string_view first, std::string_view second) const {
  ReplyStream s = open(first, second);
  ClientReply r;
  if (s.conn_) {
    r.payload.resize(s.size());
    size_t got = 0;
    // One read may bring only part of the payload, so the loop goes on until the buffer is full or
    // read_some returns 0.
    while (got < r.payload.size()) {
      const size_t k = s.read_some(r.payload.data() + got, r.payload.size() - got);
      if (k == 0) break;
      got += k;
    }
    r.payload.resize(got);
    r.complete = s.complete();
    // Cut at the limit, the payload ends short of its length too.
    if (!r.complete && !s.ended_) s.stopped_short();
  }
  // Copied after the reading, because stopped_short may have changed both the retcode and the
  // error.
  r.head = s.head();
  r.error = s.error();
  return r;
}

}  // namespace qorv::core
