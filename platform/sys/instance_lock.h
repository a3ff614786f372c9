// One collector per data folder: an advisory lock on a file in the folder, held for the whole run.
#pragma once
#include <string>

namespace qorv::platform {

inline constexpr const char* kInstanceLockName = "qorvmgr_serv.lock";

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on `folder` + kInstanceLockName without waiting (the file is created when
  // missing, never emptied). False with the reason when another process, or another lock of this
  // one, holds it; the holder's pid is named when the file records it.
  bool acquire(const std::string& folder, std::string* err);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qorv::platform
