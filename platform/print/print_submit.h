// Printing a finished PDF file on a CUPS destination.
#pragma once
#include <string>

namespace qorv::platform {

// Submits the file to the destination ("name" or "name/instance", Windows-1252, as
// default_printer gives it) under the job title; the job id, or 0 with *err when CUPS refused.
int submit_pdf(const std::string& destination, const std::string& path, const std::string& title,
               std::string* err);

// The destination's default paper: width and height of the sheet and its left margin in
// millimetres (portrait). False when the destination names none.
bool destination_paper(const std::string& destination, double* width_mm, double* height_mm, double* left_mm);

// A new folder only the collector's user may enter (0700) under the system's temporary folder;
// empty with *err when none could be made.
std::string make_private_folder(std::string* err);

}  // namespace qorv::platform
