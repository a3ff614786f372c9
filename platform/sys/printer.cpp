// The printer probe on libcups: the default destination among the known destinations.
#include "platform/sys/printer.h"

#include <cups/cups.h>

#include "platform/text/cp1252.h"

namespace qorv::platform {

bool default_printer(std::string& name) {
  name.clear();
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // With no name, cupsGetDest picks the user's or the server's default from the list.
  cups_dest_t* def = n > 0 ? cupsGetDest(nullptr, nullptr, n, dests) : nullptr;
  if (def && def->name) {
    std::string full = def->name;
    if (def->instance) full += std::string("/") + def->instance;
    name = utf8_to_cp1252(full);
  }
  cupsFreeDests(n, dests);
  return !name.empty();
}

}  // namespace qorv::platform
