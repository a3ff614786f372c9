// The two workers that free slots when a tape is back: the library sync (every volume a server
// reports in its libraries leaves its slot and the lists; one run at a time) and the manual
// checkin worker (volumes of TSM's checkin message, queued by the consoles, every 10 seconds).
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "vaulting/vault_slot_ops.h"

namespace qorv::vaulting {

class LibrarySync {
 public:
  explicit LibrarySync(SlotServers& servers) : s_(servers) {}
  ~LibrarySync() { stop(); }
  LibrarySync(const LibrarySync&) = delete;
  LibrarySync& operator=(const LibrarySync&) = delete;

  // Starts a run unless one runs; false then.
  bool startsync();
  // Asks a run to end and awaits it (bounded).
  void stop();
  bool running() const { return running_.load(); }

 private:
  void run();
  void sync_server(int serv);

  SlotServers& s_;
  std::mutex mu_;
  std::condition_variable done_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ManualCheckin {
 public:
  explicit ManualCheckin(SlotServers& servers) : s_(servers) {}
  ~ManualCheckin() { stop(); }
  ManualCheckin(const ManualCheckin&) = delete;
  ManualCheckin& operator=(const ManualCheckin&) = delete;

  // The console's handler of the checkin message: its volume goes on the queue.
  void queuemancheckin(int serv, const std::string& message);
  void start();
  void stop();  // asks the worker to end and awaits it (bounded)
  std::deque<std::string> queued() const;
  // One pass over the queue (the worker's cycle does this).
  void drain();

 private:
  void run();
  void handle(int from, const std::string& name);

  SlotServers& s_;
  mutable std::mutex qmu_;
  std::deque<std::pair<int, std::string>> queue_;  // the console's server and the volume
  std::mutex mu_;
  std::condition_variable done_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qorv::vaulting
