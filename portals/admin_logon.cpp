#include "portals/admin_logon.h"

#include "core/wire/request_fields.h"
#include "platform/text/cp1252.h"

namespace qorv::portals {

bool valid_admin_name(std::string_view name) {
  // Plain ASCII of at most 64 characters: its coded form never holds the field separator.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '&' || c == '-';
    if (!ok) return false;
  }
  return name[0] != '-';
}

bool valid_admin_password(std::string_view pass) {
  if (pass.empty()) return false;
  for (char c : pass)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // A coded character that lands on the field separator would split the request.
  return core::code_credential(pass).find('\x07') == std::string::npos;
}

std::string admin_check_select(std::string_view name) {
  std::string n;
  for (char c : platform::upper1252(name)) {
    n += c;
    if (c == '\'') n += '\'';
  }
  return "select system_priv from admins where admin_name='" + n + "'";
}

std::string admin_logon_text(int rc) {
  switch (rc) {
    case 0: return "No connection to the TSM server or the attempt was aborted";
    case 53: return "The server does not recognize this administrator";
    case 61: return "The administrator is locked";
    case 109: return "There is a bad option in dsm.opt";
    case 137: return "Invalid password";
    case 610: return "The collector is missing a file, run the collector installation once more";
    case 9994: return "The collector and this viewer are at different version levels";
    case 9995: return "The selected server is unknown to the collector";
    case 9999: return "No connection to the TSM server";
    // No verdict on the logon at all: neither the password's nor the name's fault.
    case -1: return "The collector does not answer, try again later";
    case 9992: return "The collector's answer could not be read, try again later";
    case 9993: return "No answer from the collector or the TSM server within 60 seconds, try again later";
    case 9998: return "The TSM server did not answer in time, try again later";
    default: return "Logon unsuccessful, return code = " + std::to_string(rc);
  }
}

}  // namespace qorv::portals
