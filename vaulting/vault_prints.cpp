// The vault module's prints: any list, and the four lists clients ask for.
#include <exception>

#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "vaulting/list_print.h"
#include "vaulting/vault_module.h"

namespace qorv::vaulting {

// Failures end here: a null document or a refused submit is thrown as a runtime_error carrying
// err, and the catch below turns it into a trace line. The caller gets no result, so a print that
// failed looks the same to it as one that worked.
void VaultModule::printanylist(const std::string& title, const std::vector<std::string>& list, bool columns) {
  vtrace("Starting printanylist");
  try {
    auto target = list_print_target();
    bool no_printer = false;
    std::string err;
    auto doc = target->open(&no_printer, &err);
    // Tested before the document pointer, so that a machine without a printer ends with its own
    // trace line and not as a printer exception.
    if (no_printer) {
      vtrace("printanylist exiting because no printer is present");
      return;
    }
    if (!doc) throw std::runtime_error(err);
    layout_list(*doc, title, platform::format_datetime("dd mmm yyyy", platform::now(), platform::format_settings()),
                list, columns);
    if (!target->submit(*doc, "Qorvane report", &err)) throw std::runtime_error(err);
  } catch (const std::exception& e) {
    vtrace(std::string("Printer exception : ") + e.what());
  }
  vtrace("Ended printanylist");
}

void VaultModule::printreturnlist() {
  printanylist("Volumes to be returned from vault for " + name_, va_return()->get(), true);
}

void VaultModule::printremovelist() {
  printanylist("Volumes to be removed from library for " + name_, va_checkout()->get(), true);
}

void VaultModule::printvaultlog() { printanylist("Vault log for " + name_, va_log()->get(), false); }

void VaultModule::printvaultcontent() {
  std::vector<VaultLine> lines;
  getvault(lines);
  std::vector<std::string> list;
  // The text is moved, not copied; lines is local and is not read again after this loop.
  for (auto& l : lines) list.push_back(std::move(l.line));
  printanylist("Vault content for " + name_, list, true);
}

}  // namespace qorv::vaulting
