// The console entry's support-data points: the support module made at start-up, its record
// upload (Z/H) taken while it exists, the resume of an active collection, the client commands.
#include <memory>
#include <mutex>

#include "console/console_subsystem.h"
#include "console/support_module.h"
#include "core/log/trace.h"
#include "core/protocol/record_uploads.h"

namespace qorv::console {

namespace {

// How long the service stop waits for a collection that is writing its files (real time).
constexpr int64_t kStopWaitMs = 20000;

std::mutex g_mu;
std::shared_ptr<SupportModule> g_support;

std::shared_ptr<SupportModule> support() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_support;
}

}  // namespace

void ConsoleSubsystem::create_support_module() {
  auto m = SupportModule::create(loop_);
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_support = m;
  }
  // A refused record is answered with the refusal in place of "OK", so that the client can tell
  // a collection that started from one that did not.
  core::register_upload_store('H', [](const std::string&, const platform::RecordImage& img, int) {
    const std::shared_ptr<SupportModule> m = support();
    const std::string why = m ? m->start_instrumentation(tsupportrec::from_image(img))
                              : std::string("Start_instrumentation refused : no support module");
    return why.empty() ? core::UploadOutcome{true} : core::UploadOutcome{false, {}, why};
  });
}

void ConsoleSubsystem::free_support_module() {
  core::register_upload_store('H', nullptr);
  std::shared_ptr<SupportModule> m;
  {
    std::lock_guard<std::mutex> l(g_mu);
    m.swap(g_support);
  }
  if (m && !m->shutdown(kStopWaitMs)) core::trace("tsmsupport : the collection thread did not end in time", true);
  free_deploy_module();
}

void ConsoleSubsystem::start_support_if_active() {
  if (auto m = support()) m->load_and_resume();
}

void ConsoleSubsystem::support_stop() {
  if (auto m = support()) m->stop_instrumentation();
}

std::string ConsoleSubsystem::support_send(const std::string& addressing, const std::string& subject,
                                           const std::string& text) {
  if (auto m = support()) return m->send_instrumentation(addressing, subject, text);
  return "Mailing error : no support module";
}

std::string ConsoleSubsystem::support_record_image() {
  if (auto m = support()) return m->record_image();
  return {};
}

}  // namespace qorv::console
