// The platform configuration: what the collector takes from the machine rather than from its own
// records (administrative client, security kit, date and number formats, mail TLS, listen policy).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/text/format_settings.h"

namespace qorv::platform {

// File "platform.conf" in the data path, one per instance, UTF-8. Lines `key = value`; blanks
// around key and value are dropped; a value may be put in double quotes to keep blanks (a blank
// separator). A line whose first non-blank character is '#' is a comment ('#' elsewhere is part
// of the value). Keys are matched without regard to ASCII case; a key given twice takes the last
// value. An unknown key is kept in `unknown`, otherwise ignored, and adds a line to the error
// text (a misspelt key must not pass unseen). A bad value leaves the key's default and adds a
// line to the error text.
//
// Administrative client
//   admin_client       absolute path of the client program to run (IBM's dsmadmc or the stand-in);
//                      empty (the default): none configured, every command fails with its own code
//   client_level       the client's level, digits in up to four groups joined by "." (8.1.10.0);
//                      empty (the default) when unknown
// Security kit (the key-database tool of IBM's Global Security Kit)
//   kit_version        7, 8 or 9; empty or 0 (the default): no kit installed
//   kit_tool_dir       absolute folder holding the key-database tool (gsk8capicmd_64 and alike)
//   kit_lib_dir        absolute folder of the kit's libraries (put on the tool's library path)
// Date, time and number formats (Delphi FormatDateTime tokens; values in Windows-1252 after
// reading; the two long formats go into a 25-character record, so at most 25 characters)
//   short_date_format  default "yyyy-mm-dd"
//   long_time_format   default "hh:nn:ss"
//   short_time_format  default "hh:nn"
//   long_date_format   default "dddd, d mmmm yyyy"
//   date_separator     one character, default "-"
//   time_separator     one character, default ":"
//   decimal_separator  one character, default "."
//   thousand_separator one character, default ","
// Mail
//   mail_tls           off | opportunistic (STARTTLS when offered, no certificate check; the
//                      default) | verify (STARTTLS required, certificate checked)
// Command port
//   listen             addresses to listen on, separated by blanks or commas; IPv6 may carry a
//                      "%zone". Default (also when empty) "127.0.0.1 ::1"
//   allow              peer addresses served (IPv4 or IPv6, no ranges), separated by blanks or
//                      commas; default empty. When set, only these peers are served, loopback
//                      peers included
//   allow_users        local user names whose loopback connections are served besides the
//                      collector's own user and root, separated by blanks or commas
// Report folder
//   report_roots       absolute folders under which the report folder of the settings may lie
//                      besides the data path, separated by blanks or commas; default empty
// Portals (the customer and administrator web servers of this instance)
//   portal_listen      addresses the portals listen on, as `listen`; default "127.0.0.1 ::1"
//   portal_tls_cert    absolute path of the certificate (PEM) the portals serve TLS with
//   portal_tls_key     absolute path of its private key (PEM); TLS only when both are set
//   portal_plain_http  yes | no (the default): serve plain HTTP on addresses other than loopback
//   portal_host_names  host names the portals answer to besides their addresses (and localhost
//                      on loopback); default none
// Console triggers (a console line asking for a server script to be run and mailed)
//   console_scripts    server script names that such a line may run, separated by blanks or
//                      commas, matched without regard to case; default empty: none runs
//   console_script_recipients
//                      addresses ("ops@example.org") or domains ("@example.org") that the
//                      output of such a script may be mailed to; default empty: none
// Client packages (the package catalogue and its downloads)
//   package_base_url   "ftp://host[:port]/folder" above the catalogue folder "catalog/client" and
//                      the packages' folders; default
//                      "ftp://public.dhe.ibm.com/storage/tivoli-storage-management"
//   package_ftp_password
//                      the anonymous login's e-mail-style password; default "qorvane@localhost"
//   package_size_cap_mb
//                      a larger catalogue or package is not kept; default 4096
// Vaulting (the recovery plan's folders and transfers, the vendor upload)
//   vault_folders      absolute folders under which a server's share folder and the plan's copy
//                      folder may lie, separated by blanks or commas; default empty: none
//   vault_shares       Windows share names and the folders they are mounted on, as
//                      `\\host\share=/mnt/host_share` items separated by blanks or commas
//   vault_key_files    yes | no (the default): the security kit's key database and stash files
//                      go into the recovery plan's archive
//   ftp_port           default 21;  sftp_port  default 22
//   vault_fetch_cap_mb a file of the recovery plan larger than this (fetched by FTP or SFTP, or
//                      copied from the share folder) is not kept; default 64
//   sftp_known_hosts   absolute path of the known-hosts file SFTP host keys are checked
//                      against; default "secrets/known_hosts" in the data path
//
// Secrets (the key-database password among them) are never kept here: they live in the secrets
// folder.
enum class MailTls { Off, Opportunistic, Verify };

struct PlatformConfig {
  std::string admin_client;
  std::string client_level;
  int kit_version = 0;
  std::string kit_tool_dir;
  std::string kit_lib_dir;

  std::string short_date_format = "yyyy-mm-dd";
  std::string long_time_format = "hh:nn:ss";
  std::string short_time_format = "hh:nn";
  std::string long_date_format = "dddd, d mmmm yyyy";
  char date_separator = '-';
  char time_separator = ':';
  char decimal_separator = '.';
  char thousand_separator = ',';

  MailTls mail_tls = MailTls::Opportunistic;

  std::vector<std::string> listen{"127.0.0.1", "::1"};
  std::vector<std::string> allow;
  std::vector<std::string> allow_users;
  std::vector<std::string> report_roots;

  std::vector<std::string> portal_listen{"127.0.0.1", "::1"};
  std::string portal_tls_cert;
  std::string portal_tls_key;
  bool portal_plain_http = false;
  std::vector<std::string> portal_host_names;

  std::vector<std::string> console_scripts;
  std::vector<std::string> console_script_recipients;

  std::string package_base_url = "ftp://public.dhe.ibm.com/storage/tivoli-storage-management";
  std::string package_ftp_password = "qorvane@localhost";
  long long package_size_cap_mb = 4096;

  std::vector<std::string> vault_folders;
  std::vector<std::pair<std::string, std::string>> vault_shares;
  bool vault_key_files = false;
  long long vault_fetch_cap_mb = 64;
  int ftp_port = 21;
  int sftp_port = 22;
  std::string sftp_known_hosts;

  std::map<std::string, std::string> unknown;  // keys this build does not know, as written

  // The format settings of these values (month and day names stay English).
  FormatSettings to_format_settings() const;
};

inline constexpr const char* kPlatformConfigName = "platform.conf";

// Reads the file at `path`. A missing file gives the defaults and no error. A file that cannot
// be read, and every bad line or value, add a line to *err ("platform.conf line N: ..."); the
// values concerned keep their defaults (or an earlier good line's value). *err is empty when all
// was well, else Windows-1252 text ready for the trace. Paths stay UTF-8, as file names on disk
// are.
PlatformConfig load_platform_config(const std::string& path, std::string* err = nullptr);

// The key's text form, for traces: "off", "opportunistic", "verify".
const char* mail_tls_name(MailTls t);

}  // namespace qorv::platform
