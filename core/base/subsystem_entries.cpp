/*
 * Hands out one shared table of default subsystem entries and records what the default vault entry
 * is asked to do, as text in a bounded queue.
 */
#include "core/base/subsystem_entries.h"

#include <deque>
#include <mutex>

namespace qorv::core {

namespace {

std::mutex g_kept_mu;
std::deque<std::string> g_kept;

void keep(std::string text) {
  std::lock_guard l(g_kept_mu);
  // The 1,001st text pushes out the oldest.
  g_kept.push_back(std::move(text));
  while (g_kept.size() > 1000) g_kept.pop_front();
}

}  // namespace

void VaultEntry::queuemancheckin(int slot, const std::string& line) {
  keep("queuemancheckin " + std::to_string(slot) + " " + line);
}

void VaultEntry::startthread(int slot, const std::string& job) {
  keep("startthread " + std::to_string(slot) + " " + job);
}

std::vector<std::string> kept_vault_requests() {
  std::lock_guard l(g_kept_mu);
  return {g_kept.begin(), g_kept.end()};
}

SubsystemEntries& entries() {
  static ReportingEntry reporting;
  static ConsoleEntry console;
  static VaultEntry vault;
  static CoreEntry core;
  // Callers get this table by reference, so a pointer replaced in it reaches later callers.
  static SubsystemEntries e{&reporting, &console, &vault, &core};
  return e;
}

}  // namespace qorv::core
