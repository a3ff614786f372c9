// A collector stand-in for the portal tests: answers each request by a scripted function and
// records the unscrambled fields and the header it got.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/wire/request_fields.h"
#include "core/wire/scrambler.h"
#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"

namespace qorv::portals::testing {

struct FakeReply {
  int32_t retcode = 0;
  std::string payload;
  enum class Kind { Answer, Silent, CutHeader } kind = Kind::Answer;
  // Below the payload's size: the header announces it all, this many bytes of it go, and the
  // connection closes.
  size_t send_only = std::string::npos;
};

struct SeenRequest {
  core::tsockhead head;
  std::string letter_raw;  // byte 0 as sent
  std::string text;        // the unscrambled request text
  core::RequestFields fields;
  std::string peer;
};

class FakeCollector {
 public:
  using Script = std::function<FakeReply(const core::RequestFields&)>;
  explicit FakeCollector(Script script) : script_(std::move(script)) {}
  ~FakeCollector() { server_.deactivate(); }

  // Listens on each address (port 0: a free one, the first address's port for the rest).
  bool start(const std::vector<std::string>& addresses, uint16_t port = 0) {
    std::vector<platform::Endpoint> eps;
    for (const auto& a : addresses) eps.push_back({a, port, a.find(':') != std::string::npos});
    std::string err;
    if (!server_.activate(eps, [this](platform::Connection& c) { serve(c); }, &err)) return false;
    port_ = server_.bound().at(0).port;
    return true;
  }
  uint16_t port() const { return port_; }
  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void serve(platform::Connection& c) {
    char hb[12];
    if (!c.read_exact(hb, 12, 5000)) return;
    SeenRequest s;
    s.head = core::tsockhead::from_bytes(std::string_view(hb, 12));
    std::string payload(static_cast<size_t>(s.head.len > 0 ? s.head.len : 0), '\0');
    if (!c.read_exact(payload.data(), payload.size(), 5000)) return;
    s.letter_raw = payload.substr(0, 1);
    s.text = payload.empty() ? "" : payload.substr(0, 1) + core::DecryptStr(payload.substr(1), static_cast<uint16_t>(s.head.encode));
    s.fields = core::split_request(s.text);
    s.peer = c.peer().address;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(s);
    }
    FakeReply r = script_(s.fields);
    if (r.kind == FakeReply::Kind::Silent) {
      char b;
      c.read_some(&b, 1, 3000);  // until the client gives up
      return;
    }
    core::tsockhead h = s.head;
    h.retcode = r.retcode;
    std::string out = core::frame(h, r.payload);
    if (r.kind == FakeReply::Kind::CutHeader) out.resize(7);
    if (r.send_only < r.payload.size()) out.resize(core::kSockheadSize + r.send_only);
    c.write_all(out.data(), out.size());
  }

  Script script_;
  platform::TcpServer server_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace qorv::portals::testing
