// `docmd1`: the portals' one road to the collector of their instance. One request of the
// command protocol, its reply turned into grid rows, a text row or a byte buffer.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/work_table.h"
#include "core/wire/protocol_client.h"
#include "portals/portal_kind.h"
#include "portals/rows_reply.h"

namespace qorv::portals {

class PortalTrace;

// Portal-side result codes, never sent.
constexpr int32_t kRequestTooLong = 9991;   // refused before sending: more than 4,000 characters
constexpr size_t kRequestTextLimit = 4000;  // characters after the command letter
constexpr size_t kTextCellLimit = 64000;
constexpr int64_t kRequestDeadlineMs = 60000;
// Exchanges with the collector at once: the collector serves one local user (both portals run as
// its user) 16 connections at a time, so each portal keeps to half of them. One TSM server gets
// at most half of a portal's, and the last free one only goes to a server that holds none: a
// server that does not answer holds its own share, never the others' pages.
constexpr int kCollectorSlots = 8;
constexpr int kServerSlots = 4;

// The session's part of a request (absent: a request without a session).
struct RequestCredentials {
  std::string server;
  std::string admin;  // administrator portal only
  std::string pass;
};

struct Docmd1Result {
  int result = 0;          // rows (rows mode), 1 or 0 (text mode), datacount (X)
  int32_t retcode = -1;    // the collector's, or -1, 9991, 9992, 9993
  std::string bytes;       // X: the bytes received; text mode: the whole text, uncut
};

// Where the collector listens: "localhost" (127.0.0.1, then ::1) or one numeric address.
struct CollectorTarget {
  std::string host = "localhost";
  uint16_t port = 1955;
};

class PortalClient;

// One request whose reply payload is read as it arrives, for an answer that passes it on as it
// comes. It holds one of the portal's exchanges with the collector until it goes; "ending
// docmd1" is traced then.
class PortalReply {
 public:
  PortalReply(const PortalReply&) = delete;
  PortalReply& operator=(const PortalReply&) = delete;
  ~PortalReply();

  // The collector's code, or -1, 9991, 9992, 9993 (also once the deadline passed while the
  // payload was read).
  int32_t retcode() const { return opened_ ? reply_.retcode() : code_; }
  // A code of the portal's own: no reply to read, or none to take.
  bool failed() const;
  // Payload bytes that will be read: the announced length, at most 20,000,000.
  size_t size() const { return opened_ ? reply_.size() : size_; }
  size_t received() const { return opened_ ? reply_.received() : received_; }
  // Up to n more bytes of the payload, waiting for them; 0 at its end, or when it ended early.
  size_t read(char* buf, size_t n) { return opened_ ? reply_.read_some(buf, n) : 0; }
  // As read, until n bytes came or the payload ended; returns how many came.
  size_t read_into(char* buf, size_t n);
  const std::string& error() const { return opened_ ? reply_.error() : error_; }
  // Ends the exchange (its code and counts stay) and gives its slot back.
  void close();
  // The same after the payload was read, with the trace of a failure it showed (the deadline
  // passing); true when the request failed.
  bool finish();

 private:
  friend class PortalClient;
  explicit PortalReply(const PortalClient& client) : client_(client) {}
  const PortalClient& client_;
  core::ReplyStream reply_;
  bool opened_ = false;  // reply_ is the exchange
  int32_t code_ = core::kClientNoConnection;
  std::string error_;
  size_t size_ = 0;
  size_t received_ = 0;
  bool slot_ = false;  // holds an exchange slot
  std::string slot_key_;  // of this server
  bool told_ = false;  // its failure is traced
};

class PortalClient {
 public:
  // `secret` reads the portal secret (customer portal); it is asked again after a 9994.
  PortalClient(PortalKind kind, CollectorTarget target, PortalTrace* trace,
               std::function<std::optional<std::string>()> secret = {});

  // Rows and text requests fill `grid`; X requests leave it alone and return the bytes.
  Docmd1Result docmd1(std::string_view cmd, std::string_view p1, std::string_view p2, std::string_view p3,
                      std::string_view p4, core::WorkTable* grid, const RequestCredentials* session) const;

  // The request as docmd1 sends it (the same fields, codes, slots and traces), its reply left
  // to be read. A refused or failed request comes with its code and nothing to read.
  std::unique_ptr<PortalReply> open(std::string_view cmd, std::string_view p1, std::string_view p2,
                                    std::string_view p3, std::string_view p4, const RequestCredentials* session) const;

  void set_deadline_ms(int64_t ms) { deadline_ms_ = ms; }
  PortalKind kind() const { return kind_; }

 private:
  std::string request_text(std::string_view cmd, std::string_view p1, std::string_view p2, std::string_view p3,
                           std::string_view p4, const RequestCredentials* session,
                           const std::string& secret) const;
  friend class PortalReply;
  std::string current_secret(bool reload) const;
  void trace(std::string_view text) const;
  bool take_slot(const std::string& key) const;
  void give_slot(const std::string& key) const;

  PortalKind kind_;
  CollectorTarget target_;
  PortalTrace* trace_;
  std::function<std::optional<std::string>()> secret_fn_;
  mutable std::mutex secret_mu_;
  mutable std::optional<std::string> secret_;
  int64_t deadline_ms_ = kRequestDeadlineMs;
  mutable std::mutex slot_mu_;
  mutable std::condition_variable slot_cv_;
  mutable int slots_free_ = kCollectorSlots;
  mutable std::map<std::string, int> slots_held_;  // by server; "" the requests without a session
};

// The reply mode by the command's first character: 3 rows, 1 raw, 4 upload, 0 text.
int reply_mode(char first);
// Text reply (up to its NUL) into row 0; returns the grid's Tag.
int parse_text_reply(std::string_view payload, core::WorkTable& grid);
// The bytes of an X reply that must have exactly `size` bytes: only with retcode 0 and that
// size ("OK" and its NUL are nothing).
std::optional<std::string> fixed_reply(const Docmd1Result& r, size_t size);

}  // namespace qorv::portals
