// One exchange of the command protocol from the client's side.
#include "core/wire/protocol_client.h"

#include <algorithm>

#include "core/wire/scrambler.h"
#include "core/wire/wire_socket.h"
#include "platform/clock.h"
#include "platform/net/tcp_server.h"

namespace qorv::core {

std::string request_payload(std::string_view text, int8_t key) {
  if (text.empty()) return {};
  std::string out(1, text[0]);
  if (key > 0)
    out += EncryptStr(text.substr(1), static_cast<uint16_t>(key));
  else
    out.append(text.substr(1));
  return out;
}

ClientReply ProtocolClient::request(std::string_view text, int16_t clientvers, int8_t key, int8_t servnum) const {
  const std::string payload = request_payload(text, key);
  tsockhead h;
  h.len = static_cast<int32_t>(payload.size());
  h.servnum = servnum;
  h.encode = key > 0 ? key : 0;
  h.clientvers = clientvers;
  return send(h, payload);
}

ClientReply ProtocolClient::upload(char zcmd, std::string_view record, int16_t clientvers) const {
  const std::string payload = upload_payload(zcmd, record);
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

ClientReply ProtocolClient::exchange(std::string_view first, std::string_view second) const {
  ClientReply r;
  r.head.retcode = kClientNoConnection;
  int fd = wire_connect(opt_.host, opt_.port, opt_.bind_address, opt_.connect_timeout_ms, &r.error);
  if (fd < 0) return r;
  platform::Connection conn(fd);
  if (opt_.overall_timeout_ms > 0) conn.set_deadline(opt_.overall_timeout_ms);
  wire_set_send_timeout(fd, opt_.reply_timeout_ms);
  if (!conn.write_all(first.data(), first.size()) ||
      (!second.empty() && !conn.write_all(second.data(), second.size()))) {
    // The collector may have answered and closed before reading everything; read on.
    r.error = "send failed";
  }
  const int64_t start = platform::sys_clock().monotonic_ms();
  char hb[kSockheadSize];
  if (!conn.read_exact(hb, sizeof hb, opt_.reply_timeout_ms)) {
    const bool late = platform::sys_clock().monotonic_ms() - start >= opt_.reply_timeout_ms ||
                      (opt_.overall_timeout_ms > 0 && conn.deadline_left_ms() == 0);
    r.head.retcode = late ? kClientNoReply : kClientHeaderUnreadable;
    if (r.error.empty()) r.error = late ? "no reply in time" : "reply header unreadable";
    return r;
  }
  r.head = tsockhead::from_bytes(std::string_view(hb, sizeof hb));
  const size_t announced = r.head.len > 0 ? static_cast<size_t>(r.head.len) : 0;
  const size_t n = std::min(announced, opt_.reply_limit);
  r.payload.resize(n);
  size_t got = 0;
  while (got < n) {
    long k = conn.read_some(r.payload.data() + got, n - got, opt_.reply_timeout_ms);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  r.payload.resize(got);
  r.complete = got == announced;
  if (!r.complete && opt_.overall_timeout_ms > 0 && conn.deadline_left_ms() == 0) {
    r.head.retcode = kClientNoReply;
    r.error = "no reply in time";
  }
  if (!r.complete && r.error.empty()) r.error = "reply cut short";
  return r;
}

}  // namespace qorv::core
