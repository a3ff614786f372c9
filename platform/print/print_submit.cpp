/*
 * Prints a PDF through CUPS with the options saved for the destination, reads a destination's
 * default paper, and makes a folder that its owner alone can enter. Destination and title arrive
 * in Windows-1252 and are turned into UTF-8 for CUPS. The three calls share no state, and what
 * CUPS allocates for them is freed before they return.
 */
#include "platform/print/print_submit.h"

#include <cups/cups.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/text/cp1252.h"

namespace qorv::platform {

int submit_pdf(const std::string& destination, const std::string& path, const std::string& title,
               std::string* err) {
  std::string full = cp1252_to_utf8(destination);
  std::string name = full, instance;
  // "office/draft" gives name "office" and instance "draft"; without a slash the instance stays
  // empty and goes to CUPS as null.
  if (size_t slash = full.find('/'); slash != std::string::npos) {
    name = full.substr(0, slash);
    instance = full.substr(slash + 1);
  }
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), instance.empty() ? nullptr : instance.c_str());
  int num_options = 0;
  cups_option_t* options = nullptr;
  // cupsPrintFile2 uses the options it is handed, so the saved ones are copied first.
  // cupsAddOption keeps its own strings, which lets dest be freed before printing. An unknown
  // destination goes on without options.
  if (dest) {
    for (int i = 0; i < dest->num_options; ++i)
      num_options = cupsAddOption(dest->options[i].name, dest->options[i].value, num_options, &options);
    cupsFreeDests(1, dest);
  }
  int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, name.c_str(), path.c_str(), cp1252_to_utf8(title).c_str(),
                           num_options, options);
  cupsFreeOptions(num_options, options);
  if (job <= 0) {
    if (err) *err = utf8_to_cp1252(cupsLastErrorString() ? cupsLastErrorString() : "print failed");
    return 0;
  }
  return job;
}

namespace {

// The caller frees the result with cupsFreeDests; null when CUPS finds no such destination.
cups_dest_t* named_dest(const std::string& destination) {
  std::string full = cp1252_to_utf8(destination);
  std::string name = full, instance;
  if (size_t slash = full.find('/'); slash != std::string::npos) {
    name = full.substr(0, slash);
    instance = full.substr(slash + 1);
  }
  return cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), instance.empty() ? nullptr : instance.c_str());
}

}  // namespace

bool destination_paper(const std::string& destination, double* width_mm, double* height_mm, double* left_mm) {
  cups_dest_t* dest = named_dest(destination);
  if (!dest) return false;
  bool ok = false;
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  cups_size_t size{};
  // CUPS measures in hundredths of a millimetre: a width of 21000 becomes 210.0. On failure the
  // outputs stay untouched.
  if (info && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 &&
      size.length > 0) {
    *width_mm = size.width / 100.0;
    *height_mm = size.length / 100.0;
    *left_mm = size.left / 100.0;
    ok = true;
  }
  if (info) cupsFreeDestInfo(info);
  cupsFreeDests(1, dest);
  return ok;
}

std::string make_private_folder(std::string* err) {
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty()) base = "/tmp";
  std::string tmpl = base + "/qorv-print-XXXXXX";
  // mkdtemp replaces the six X in place, so tmpl then holds the real folder name.
  if (!mkdtemp(tmpl.data())) {
    if (err) *err = std::string("cannot make a print folder: ") + std::strerror(errno);
    return {};
  }
  chmod(tmpl.c_str(), 0700);
  return tmpl;
}

}  // namespace qorv::platform
