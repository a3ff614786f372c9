// The client package module `Tdeploycode_m`: IBM's client package catalogue fetched by FTP
// into "deploypackages/catalog.xml", its rows, downloads on up to 16 threads `tftpgetthread`,
// the deploy list "deploylocal.txt" with each package's state, registration and deletion.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/worker_gate.h"

namespace qorv::console {

inline constexpr int kDeploySlots = 16;
inline constexpr const char* kCatalogFailedRow = "Catalog could not be obtained, exiting...";

// A package name that may name a file of the deploy folder: one plain component (no "/", "\",
// control character, leading dot or ".."), not one of the folder's own files.
bool is_plain_package_name(const std::string& name);
// A catalogue subdir: relative, "/"-separated, without "..", "\" or control characters.
bool is_plain_package_subdir(const std::string& subdir);

class DeployCatalogue : public std::enable_shared_from_this<DeployCatalogue> {
 public:
  // `folder` is the deploy folder, trailing "/" (the data path's "deploypackages/").
  static std::shared_ptr<DeployCatalogue> create(std::string folder);

  // The catalogue rows (six cells and the date row), fetching the catalogue first when refresh
  // is set or the local file is missing; the single row kCatalogFailedRow when that fails.
  std::vector<std::string> getftpcatalog(bool refresh);
  bool getftpcontent();
  void getdeploypackage(const std::string& name);
  void registerdeploypackage();
  void deletedeploypackage(const std::string& name);

  void load_list();                       // deploylocal.txt, at start-up
  std::vector<std::string> deploy_list() const;
  int busy_slots() const;
  // Service stop: waits up to real_ms for running downloads; true when none is left.
  bool shutdown(int64_t real_ms);

 private:
  explicit DeployCatalogue(std::string folder);
  void tftpgetthread(int slot, const std::string& catline, const std::string& name, const std::string& subdir);
  void set_state(const std::string& name, const std::string& state);
  void save_list_locked();
  int find_row_locked(const std::string& name) const;

  std::string folder_;
  std::array<std::atomic<bool>, kDeploySlots> slots_{};
  mutable std::mutex mu_;
  std::vector<std::string> list_;
  core::WorkerGate running_;  // the downloads' threads
};

}  // namespace qorv::console
