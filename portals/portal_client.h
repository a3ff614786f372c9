// `docmd1`: the portals' one road to the collector of their instance. One request of the
// command protocol, its reply turned into grid rows, a text row or a byte buffer.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/work_table.h"
#include "portals/portal_kind.h"

namespace qorv::portals {

class PortalTrace;

// Portal-side result codes, never sent.
constexpr int32_t kRequestTooLong = 9991;   // refused before sending: more than 4,000 characters
constexpr size_t kRequestTextLimit = 4000;  // characters after the command letter
constexpr size_t kCellLimit = 10000;        // a longer rows cell is cut to 9,999
constexpr size_t kTextCellLimit = 64000;
constexpr int64_t kRequestDeadlineMs = 60000;
// Exchanges with the collector at once: the collector serves one local user (both portals run as
// its user) 16 connections at a time, so each portal keeps to half of them.
constexpr int kCollectorSlots = 8;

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

class PortalClient {
 public:
  // `secret` reads the portal secret (customer portal); it is asked again after a 9994.
  PortalClient(PortalKind kind, CollectorTarget target, PortalTrace* trace,
               std::function<std::optional<std::string>()> secret = {});

  // Rows and text requests fill `grid`; X requests leave it alone and return the bytes.
  Docmd1Result docmd1(std::string_view cmd, std::string_view p1, std::string_view p2, std::string_view p3,
                      std::string_view p4, core::WorkTable* grid, const RequestCredentials* session) const;

  void set_deadline_ms(int64_t ms) { deadline_ms_ = ms; }
  PortalKind kind() const { return kind_; }

 private:
  std::string request_text(std::string_view cmd, std::string_view p1, std::string_view p2, std::string_view p3,
                           std::string_view p4, const RequestCredentials* session,
                           const std::string& secret) const;
  std::string current_secret(bool reload) const;
  void trace(std::string_view text) const;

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
};

// The reply mode by the command's first character: 3 rows, 1 raw, 4 upload, 0 text.
int reply_mode(char first);
// Text reply (up to its NUL) into row 0; returns the grid's Tag.
int parse_text_reply(std::string_view payload, core::WorkTable& grid);
// Rows reply (cells end at #7, #7 #6 ends a row) after the grid's reset; returns the rows.
int parse_rows_reply(std::string_view payload, core::WorkTable& grid);
// The bytes of an X reply that must have exactly `size` bytes: only with retcode 0 and that
// size ("OK" and its NUL are nothing).
std::optional<std::string> fixed_reply(const Docmd1Result& r, size_t size);

}  // namespace qorv::portals
