// The daily upload of the off-site vendor's movement list: per customer number the lines,
// newest first, appended to "<customer>.txt" on the vendor's FTP or SFTP server, a local copy
// of each upload registered in "ironm_ftp_list.txt".
#pragma once
#include <string>
#include <vector>

namespace qorv::vaulting {

// `send_iron_mountain`. One upload at a time (a second is traced and returns). Only the lines
// of customers whose upload succeeded leave the list, so a later upload never repeats one.
void send_iron_mountain();

// A customer number that may name files: letters, digits, "_", "-", "." (not "." or "..").
bool is_plain_customer(const std::string& customer);
// "Iron_Mountain_report_<plain customer>_<12 digits>[-<n>].txt": the only names the register deletes.
bool is_vendor_report_name(const std::string& name);

// T/C: every line of the data path's file `name` goes onto the list; false when refused.
bool add_vendor_file(const std::string& name);

}  // namespace qorv::vaulting
