// The vault reports of checkout and release jobs: the HTML page, its register of the last 36
// reports, and the per-address mails.
#pragma once
#include <string>
#include <vector>

namespace qorv::vaulting {

// The report page of a report list (">1" title line, ">2" heading line, row text lines), without
// the page head. Every cell, heading and the server name are escaped; the special instructions
// (custom text 11 for a checkout, 10 for a checkin) go in as the operators wrote them.
std::vector<std::string> report_html(bool checkout, const std::string& server, const std::string& date,
                                     const std::vector<std::string>& list);

// True for "checkout_report_" or "checkin_report_" + 14 digits + ".htm": the only names the
// register deletes and `resendreport` sends.
bool is_vault_report_name(const std::string& name);

// Adds "<stamp>#<desc>¤<file name>" at the top of the register file `list_path` (Windows-1252
// text, CR LF), after removing the entries beyond the 35th and deleting their report files from
// `folder` (only names of vault reports). "¤", "#" and line breaks in desc become blanks.
// Returns the names deleted; false in *ok when the register could not be saved.
std::vector<std::string> register_report(const std::string& folder, const std::string& list_path,
                                         const std::string& stamp, const std::string& desc,
                                         const std::string& file_name, bool* ok = nullptr);

// The comma text of addresses, one item each, blanks trimmed, empty items dropped.
std::vector<std::string> report_addresses(const std::string& comma_text);

}  // namespace qorv::vaulting
