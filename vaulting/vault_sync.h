// The two workers that free slots when a tape is back: the library sync (every volume a server
// reports in its libraries leaves its slot and the lists; one run at a time) and the manual
// checkin worker (volumes of TSM's checkin message, queued by the consoles, every 10 seconds).
//
// Each is held by a shared_ptr and its thread holds it, and the servers, to its end: a worker
// that overruns a stop's wait ends on what it holds.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/worker_gate.h"
#include "vaulting/vault_slot_ops.h"

namespace qorv::vaulting {

// The bound on a stop's wait for each worker (real time), within the unit's stop time.
constexpr int64_t kSyncStopWaitMs = 15'000;

class LibrarySync : public std::enable_shared_from_this<LibrarySync> {
 public:
  explicit LibrarySync(std::shared_ptr<SlotServers> servers) : s_(std::move(servers)) {}
  LibrarySync(const LibrarySync&) = delete;
  LibrarySync& operator=(const LibrarySync&) = delete;

  // Starts a run unless one runs; false then.
  bool startsync();
  void request_stop() { gate_.request_stop(); }
  // Asks a run to end and awaits it within the bound.
  void stop(int64_t wait_real_ms = kSyncStopWaitMs);
  bool running() const { return gate_.alive(); }

 private:
  void run();
  void sync_server(int serv);

  const std::shared_ptr<SlotServers> s_;
  std::mutex start_mu_;  // a start and its check that none runs
  core::WorkerGate gate_;
};

class ManualCheckin : public std::enable_shared_from_this<ManualCheckin> {
 public:
  explicit ManualCheckin(std::shared_ptr<SlotServers> servers) : s_(std::move(servers)) {}
  ManualCheckin(const ManualCheckin&) = delete;
  ManualCheckin& operator=(const ManualCheckin&) = delete;

  // The console's handler of the checkin message: its volume goes on the queue.
  void queuemancheckin(int serv, const std::string& message);
  void start();
  void request_stop() { gate_.request_stop(); }
  // Asks the worker to end and awaits it within the bound.
  void stop(int64_t wait_real_ms = kSyncStopWaitMs);
  bool running() const { return gate_.alive(); }
  std::deque<std::string> queued() const;
  // One pass over the queue (the worker's cycle does this).
  void drain();

 private:
  void run();
  void handle(int from, const std::string& name);

  const std::shared_ptr<SlotServers> s_;
  mutable std::mutex qmu_;
  std::deque<std::pair<int, std::string>> queue_;  // the console's server and the volume
  std::mutex start_mu_;
  core::WorkerGate gate_;
};

}  // namespace qorv::vaulting
