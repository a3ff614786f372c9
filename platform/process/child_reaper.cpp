// The reaper: waits on the pidfds of the children started without waiting and collects each one
// as it ends. Where pidfds are missing it looks at them every 100 ms.
#include "platform/process/child_reaper.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process/child_spawn.h"

namespace qorv::platform::detail {

namespace {

// Callers add children under mu_. The thread takes the ended ones out under the same lock, then
// reaps them and runs their handlers without it.
class Reaper {
 public:
  Reaper() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started in the body, when the members that the loop uses are already initialized.
    thread_ = std::thread([this] { loop(); });
  }
  ~Reaper() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    // The loop may sleep in a poll without a time-out and would not see stop_. Children still
    // listed at the stop are not waited for, and their handlers do not run.
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& [pid, e] : children_)
      if (e.pidfd >= 0) close(e.pidfd);
    if (wake_ >= 0) close(wake_);
  }

  void add(int pid, ExitHandler h) {
    int fd = open_pidfd(pid);  // close-on-exec by itself
    {
      std::lock_guard l(mu_);
      // Listed before the wake, so the next pass polls it. A child that has already ended is still
      // a zombie, and its pidfd is ready at once.
      children_[pid] = Entry{fd, std::move(h)};
    }
    wake();
  }

 private:
  struct Entry {
    int pidfd = -1;
    ExitHandler on_exit;
  };

  void wake() {
    if (wake_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  static bool has_ended(int pid) {
    siginfo_t si{};
    // WNOWAIT leaves the zombie for reap_child. While the child runs si_pid stays 0; ECHILD counts
    // as ended so that the entry does not stay for ever.
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return si.si_pid == pid;
  }

  void loop() {
    std::vector<pollfd> fds;
    std::vector<int> pids;
    for (;;) {
      bool scan = false;
      fds.clear();
      pids.clear();
      fds.push_back({wake_, POLLIN, 0});
      // pids runs parallel to fds; slot 0 is the eventfd and stands for no child.
      pids.push_back(0);
      {
        std::lock_guard l(mu_);
        if (stop_) return;
        for (auto& [pid, e] : children_) {
          if (e.pidfd >= 0) {
            fds.push_back({e.pidfd, POLLIN, 0});
            pids.push_back(pid);
          } else {
            scan = true;
          }
        }
      }
      // Waits without the lock, so that add() is not held up.
      int rc = poll(fds.data(), fds.size(), scan ? 100 : -1);
      if (rc < 0 && errno != EINTR) scan = true;
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        // Reading sets the counter back to 0; otherwise the next poll would return at once.
        [[maybe_unused]] auto n = read(wake_, &v, sizeof v);
      }
      std::vector<int> ended;
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents) ended.push_back(pids[i]);
      // Entries are moved out so that handlers run unlocked; one that calls reap_later would
      // otherwise deadlock on mu_.
      std::vector<std::pair<int, Entry>> done;
      {
        std::lock_guard l(mu_);
        if (stop_) return;
        if (scan) {
          for (auto& [pid, e] : children_)
            if (e.pidfd < 0 && has_ended(pid)) ended.push_back(pid);
        }
        for (int pid : ended) {
          auto it = children_.find(pid);
          if (it == children_.end()) continue;
          done.emplace_back(pid, std::move(it->second));
          children_.erase(it);
        }
      }
      for (auto& [pid, e] : done) {
        if (e.pidfd >= 0) close(e.pidfd);
        ExitInfo info = reap_child(pid);
        if (e.on_exit) {
          try {
            e.on_exit(info);
          } catch (...) {
            // A handler's failure must not stop the reaping of the others.
          }
        }
      }
    }
  }

  int wake_ = -1;
  std::mutex mu_;
  bool stop_ = false;
  std::map<int, Entry> children_;
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

}  // namespace

void reap_later(int pid, ExitHandler on_exit) { reaper().add(pid, std::move(on_exit)); }

}  // namespace qorv::platform::detail
