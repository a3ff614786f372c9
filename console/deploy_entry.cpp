// The console entry's client package points: the module made and its deploy list loaded by the
// delayed start, and the client commands.
#include <memory>
#include <mutex>

#include "console/console_subsystem.h"
#include "console/deploy_catalogue.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"

namespace qorv::console {

namespace {

std::mutex g_mu;
std::shared_ptr<DeployCatalogue> g_deploy;

std::shared_ptr<DeployCatalogue> deploy() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_deploy;
}

}  // namespace

void ConsoleSubsystem::load_deploy_list() {
  auto m = DeployCatalogue::create(core::env().datapath + "deploypackages/");
  m->load_list();
  std::lock_guard<std::mutex> l(g_mu);
  g_deploy = m;
}

void ConsoleSubsystem::free_deploy_module() {
  std::shared_ptr<DeployCatalogue> m;
  {
    std::lock_guard<std::mutex> l(g_mu);
    m.swap(g_deploy);
  }
  // A download cut by the stop leaves a temporary file that the next start removes.
  if (m && !m->shutdown(10000)) core::trace("120 downloads still running at the stop", true);
}

std::vector<std::string> ConsoleSubsystem::package_rows(char which) {
  auto m = deploy();
  if (!m) return {};
  if (which == 'A') return m->getftpcatalog(false);
  if (which == 'B') return m->getftpcatalog(true);
  if (which == 'C') return m->deploy_list();
  return {};
}

void ConsoleSubsystem::package_download(const std::string& name) {
  if (auto m = deploy()) m->getdeploypackage(name);
}

void ConsoleSubsystem::package_delete(const std::string& name) {
  if (auto m = deploy()) m->deletedeploypackage(name);
}

void ConsoleSubsystem::package_register() {
  if (auto m = deploy()) m->registerdeploypackage();
}

}  // namespace qorv::console
