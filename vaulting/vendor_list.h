// The program-wide off-site vendor movement list (owner 99, "ironmountain.txt" in the data path):
// "<customer number>,<volume>,<P or R>,<server name>" per line until it is uploaded.
#pragma once
#include <memory>
#include <string>

#include "vaulting/vault_file.h"

namespace qorv::vaulting {

void create_vendor_list();
void save_vendor_list();
void free_vendor_list();
// Appends a line; nothing while the list does not exist.
void add_vendor_line(const std::string& line);
// A copy of the lines (empty while the list does not exist).
std::vector<std::string> vendor_lines();
// The list itself (nullptr while it does not exist).
std::shared_ptr<tvaufile> vendor_list_file();

}  // namespace qorv::vaulting
