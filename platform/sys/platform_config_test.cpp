/*
 * Checks the configuration reader from outside: text goes into a real platform.conf in a temporary
 * directory, is loaded, and both the resulting fields and the error text are compared. Most tests
 * go through load_text; those for a missing file, an unreadable path and the shipped example call
 * the loader directly. The error text matters as much as the values, since a refused line shows
 * itself there while its field keeps the earlier value. The loader clears that text at the start
 * of a load, which lets tests reuse one string for several loads.
 */
#include "platform/sys/platform_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "testsupport/temp_dir.h"

using qorv::platform::load_platform_config;
using qorv::platform::MailTls;
using qorv::platform::PlatformConfig;
using qorv::testing::TempDir;
using qorv::testing::write_all;

namespace {

// The configuration returned owns its strings, so it stays usable after the temporary directory
// object is gone. The file has to be named platform.conf, because the messages compared below
// begin with that name.
PlatformConfig load_text(const std::string& text, std::string* err) {
  TempDir dir;
  write_all(dir / "platform.conf", text);
  return load_platform_config((dir / "platform.conf").string(), err);
}

}  // namespace

TEST(PlatformConfig, MissingFileGivesDefaults) {
  TempDir dir;
  // Filled beforehand to show that the loader empties the text even when it returns early for a
  // missing file.
  std::string err = "stale";
  PlatformConfig c = load_platform_config((dir / "platform.conf").string(), &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.admin_client, "");
  EXPECT_EQ(c.kit_version, 0);
  EXPECT_EQ(c.mail_tls, MailTls::Opportunistic);
  EXPECT_EQ(c.listen, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_TRUE(c.allow.empty());
  EXPECT_TRUE(c.allow_users.empty());
  auto fs = c.to_format_settings();
  EXPECT_EQ(fs.short_date_format, "yyyy-mm-dd");
  EXPECT_EQ(fs.long_time_format, "hh:nn:ss");
  EXPECT_EQ(fs.date_separator, '-');
  EXPECT_EQ(fs.time_separator, ':');
}

TEST(PlatformConfig, ReadsEveryKey) {
  std::string err;
  // One text mixes the accepted spellings: a byte-order mark, both kinds of line ending, blanks
  // around key and value, a key in capitals and a quoted blank. The vault, portal and console keys
  // have tests of their own below. `future_key` stands on the 20th line, counting the comment,
  // which is the number the message has to give.
  PlatformConfig c = load_text(
      "\xEF\xBB\xBF# comment\r\n"
      "  admin_client = /opt/tivoli/tsm/client/ba/bin/dsmadmc  \r\n"
      "CLIENT_LEVEL=8.1.10.0\n"
      "kit_version = 8\n"
      "kit_tool_dir = /usr/local/ibm/gsk8_64/bin\n"
      "kit_lib_dir = /usr/local/ibm/gsk8_64/lib64\n"
      "short_date_format = dd.mm.yyyy\n"
      "long_time_format = hh:nn:ss # not a comment\n"
      "short_time_format = h:nn\n"
      "long_date_format = d. mmmm yyyy\n"
      "date_separator = .\n"
      "time_separator = \" \"\n"
      "decimal_separator = ,\n"
      "thousand_separator = \xC2\xA0\n"  // no-break space in UTF-8
      "mail_tls = Verify\n"
      "listen = 127.0.0.1, ::1 fe80::1%eth0 192.0.2.10\n"
      "allow = 192.0.2.20 2001:db8::5\n"
      "allow_users = portal www-data\n"
      "report_roots = /srv/reports, /var/reports\n"
      "future_key = kept\n",
      &err);
  // The one unknown key is reported with its line; every known key is taken.
  EXPECT_EQ(err, "platform.conf line 20: unknown key \"future_key\", ignored");
  EXPECT_EQ(c.admin_client, "/opt/tivoli/tsm/client/ba/bin/dsmadmc");
  EXPECT_EQ(c.client_level, "8.1.10.0");
  EXPECT_EQ(c.kit_version, 8);
  EXPECT_EQ(c.kit_tool_dir, "/usr/local/ibm/gsk8_64/bin");
  EXPECT_EQ(c.kit_lib_dir, "/usr/local/ibm/gsk8_64/lib64");
  // The '#' inside a value is kept. The text is 24 characters long, just within the limit of 25
  // for this format.
  EXPECT_EQ(c.long_time_format, "hh:nn:ss # not a comment");
  EXPECT_EQ(c.mail_tls, MailTls::Verify);
  // A comma followed by a blank makes one gap, not an empty item, and the zone of the IPv6 address
  // is kept.
  EXPECT_EQ(c.listen, (std::vector<std::string>{"127.0.0.1", "::1", "fe80::1%eth0", "192.0.2.10"}));
  EXPECT_EQ(c.allow, (std::vector<std::string>{"192.0.2.20", "2001:db8::5"}));
  EXPECT_EQ(c.allow_users, (std::vector<std::string>{"portal", "www-data"}));
  EXPECT_EQ(c.report_roots, (std::vector<std::string>{"/srv/reports", "/var/reports"}));
  EXPECT_EQ(c.unknown.at("future_key"), "kept");
  auto fs = c.to_format_settings();
  EXPECT_EQ(fs.short_date_format, "dd.mm.yyyy");
  EXPECT_EQ(fs.short_time_format, "h:nn");
  EXPECT_EQ(fs.long_date_format, "d. mmmm yyyy");
  EXPECT_EQ(fs.date_separator, '.');
  // The quotes in the file protect the blank from trimming and are themselves removed.
  EXPECT_EQ(fs.time_separator, ' ');
  EXPECT_EQ(fs.decimal_separator, ',');
  // The two bytes C2 A0 become one, which is why the value passes as a single character.
  EXPECT_EQ(fs.thousand_separator, '\xA0');  // Windows-1252 inside
}

TEST(PlatformConfig, BadValuesKeepTheDefaultAndAreReported) {
  struct Case {
    const char* line;
    std::function<bool(const PlatformConfig&)> is_default;
  } cases[] = {
      {"admin_client = dsmadmc", [](auto& c) { return c.admin_client.empty(); }},
      {"client_level = 8.1.x", [](auto& c) { return c.client_level.empty(); }},
      {"client_level = 8.1.2.0.1", [](auto& c) { return c.client_level.empty(); }},
      {"client_level = 8..1", [](auto& c) { return c.client_level.empty(); }},
      {"client_level = 8.1.", [](auto& c) { return c.client_level.empty(); }},
      {"kit_version = 10", [](auto& c) { return c.kit_version == 0; }},
      {"kit_tool_dir = relative/bin", [](auto& c) { return c.kit_tool_dir.empty(); }},
      {"short_date_format = yyyy-mm-dd-yyyy-mm-dd-yyyy-m", [](auto& c) { return c.short_date_format == "yyyy-mm-dd"; }},
      {"long_time_format =", [](auto& c) { return c.long_time_format == "hh:nn:ss"; }},
      {"date_separator = --", [](auto& c) { return c.date_separator == '-'; }},
      {"time_separator = \xE2\x82\xAC\xE2\x82\xAC", [](auto& c) { return c.time_separator == ':'; }},
      {"mail_tls = yes", [](auto& c) { return c.mail_tls == MailTls::Opportunistic; }},
      {"listen = 0.0.0.0 localhost", [](auto& c) { return c.listen.size() == 2 && c.listen[0] == "127.0.0.1"; }},
      {"allow = 192.0.2.0/24", [](auto& c) { return c.allow.empty(); }},
      {"allow = fe80::1%eth0", [](auto& c) { return c.allow.empty(); }},
      {"allow_users = ok -rf", [](auto& c) { return c.allow_users.empty(); }},
      {"report_roots = /srv/reports reports", [](auto& c) { return c.report_roots.empty(); }},
      {"vault_folders = /srv/vault share", [](auto& c) { return c.vault_folders.empty(); }},
      {"vault_shares = \\\\host\\c$=mnt/c", [](auto& c) { return c.vault_shares.empty(); }},
      {"vault_key_files = sometimes", [](auto& c) { return !c.vault_key_files; }},
      {"ftp_port = 0", [](auto& c) { return c.ftp_port == 21; }},
      {"sftp_port = 65536", [](auto& c) { return c.sftp_port == 22; }},
      {"package_size_cap_mb = 0", [](auto& c) { return c.package_size_cap_mb == 4096; }},
      {"vault_fetch_cap_mb = 64k", [](auto& c) { return c.vault_fetch_cap_mb == 64; }},
      {"sftp_known_hosts = known_hosts", [](auto& c) { return c.sftp_known_hosts.empty(); }},
      {"just some words", [](auto&) { return true; }},
      {"admin_client_level = 8.1.10.0", [](auto& c) { return c.client_level.empty(); }},
  };
  for (const auto& c : cases) {
    std::string err;
    // A fresh file per case keeps one case's values out of the next. The comment in front puts the
    // faulty line second, so the expected number also shows that comments are counted.
    PlatformConfig cfg = load_text(std::string("# first\n") + c.line + "\n", &err);
    EXPECT_TRUE(c.is_default(cfg)) << c.line;
    EXPECT_EQ(err.rfind("platform.conf line 2: ", 0), 0u) << c.line << " -> " << err;
  }
}

TEST(PlatformConfig, VaultFoldersSharesAndTransferPorts) {
  std::string err;
  // The doubled backslashes belong to the C++ literal; the file holds \\tsm1\c$. The reader has no
  // escapes of its own, so the share name comes back with its backslashes as they stand.
  PlatformConfig c = load_text(
      "vault_folders = /srv/vault, /mnt\nvault_shares = \\\\tsm1\\c$=/mnt/tsm1_c\nvault_key_files = yes\n"
      "ftp_port = 2121\nsftp_port = 2222\nsftp_known_hosts = /etc/qorvane/known_hosts\n",
      &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.vault_folders, (std::vector<std::string>{"/srv/vault", "/mnt"}));
  ASSERT_EQ(c.vault_shares.size(), 1u);
  EXPECT_EQ(c.vault_shares[0], (std::pair<std::string, std::string>{"\\\\tsm1\\c$", "/mnt/tsm1_c"}));
  EXPECT_TRUE(c.vault_key_files);
  EXPECT_EQ(c.ftp_port, 2121);
  EXPECT_EQ(c.sftp_port, 2222);
  EXPECT_EQ(c.sftp_known_hosts, "/etc/qorvane/known_hosts");
  // An empty file is not a missing one: it is read, yields no lines and leaves the defaults, with
  // ports 21 and 22 instead of the 2121 and 2222 loaded above.
  PlatformConfig d = load_text("", &err);
  EXPECT_FALSE(d.vault_key_files);
  EXPECT_EQ(d.ftp_port, 21);
  EXPECT_EQ(d.sftp_port, 22);
}

TEST(PlatformConfig, EmptyListenIsLoopbackAndLaterLinesWin) {
  std::string err;
  // An empty `listen` restores the loopback pair, the second mail_tls replaces the first, and
  // version 5 on the fifth line is refused.
  PlatformConfig c = load_text("listen =\nmail_tls = off\nmail_tls = verify\nkit_version = 9\nkit_version = 5\n", &err);
  EXPECT_EQ(c.listen, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(c.mail_tls, MailTls::Verify);
  EXPECT_EQ(c.kit_version, 9);  // the bad later line leaves the good earlier one
  EXPECT_NE(err.find("line 5"), std::string::npos);
}

TEST(PlatformConfig, UnreadableFileGivesDefaultsWithAnError) {
  TempDir dir;
  // A directory under the file's name exists but is no regular file, so the load has to report it
  // instead of treating it as absent. This works for root too, who could still read a file
  // stripped of its permissions.
  std::filesystem::create_directory(dir / "platform.conf");
  std::string err;
  PlatformConfig c = load_platform_config((dir / "platform.conf").string(), &err);
  EXPECT_NE(err.find("unreadable"), std::string::npos);
  EXPECT_EQ(c.listen.size(), 2u);
}

TEST(PlatformConfig, ShippedExampleReadsCleanlyAsTheDefaults) {
  std::string err;
  // Reads the example from the source tree, so that tree has to be present when the test runs. An
  // empty error text means its active lines use known keys with accepted values.
  PlatformConfig c = load_platform_config(
      (qorv::testing::source_dir() / "packaging" / "platform.conf.example").string(), &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(c.unknown.empty());
  // Compared with a fresh PlatformConfig rather than with literals. A default changed in the
  // struct alone fails here if the example sets that field on an active line and it is among those
  // compared.
  PlatformConfig d;
  EXPECT_EQ(c.admin_client, d.admin_client);
  EXPECT_EQ(c.kit_version, d.kit_version);
  EXPECT_EQ(c.short_date_format, d.short_date_format);
  EXPECT_EQ(c.long_date_format, d.long_date_format);
  EXPECT_EQ(c.thousand_separator, d.thousand_separator);
  EXPECT_EQ(c.mail_tls, d.mail_tls);
  EXPECT_EQ(c.listen, d.listen);
  EXPECT_EQ(c.allow, d.allow);
}

TEST(PlatformConfig, PortalKeys) {
  std::string err;
  // "YES" in capitals shows that the answer is matched without regard to case, and the host names
  // show that a name without a dot is accepted.
  PlatformConfig c = load_text(
      "portal_listen = 192.0.2.10 ::1\nportal_tls_cert = /etc/q/cert.pem\nportal_tls_key = /etc/q/key.pem\n"
      "portal_plain_http = YES\nportal_host_names = portal.example.com, backup-web\n",
      &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.portal_listen, (std::vector<std::string>{"192.0.2.10", "::1"}));
  EXPECT_EQ(c.portal_tls_cert, "/etc/q/cert.pem");
  EXPECT_EQ(c.portal_tls_key, "/etc/q/key.pem");
  EXPECT_TRUE(c.portal_plain_http);
  EXPECT_EQ(c.portal_host_names, (std::vector<std::string>{"portal.example.com", "backup-web"}));
  // The four fields are checked after each bad line, so the test also notices a refused value that
  // ends up in another key's field.
  for (const char* bad : {"portal_listen = localhost", "portal_tls_cert = cert.pem", "portal_plain_http = maybe",
                          "portal_host_names = a/b"}) {
    PlatformConfig d = load_text(std::string(bad) + "\n", &err);
    EXPECT_NE(err, "") << bad;
    EXPECT_EQ(d.portal_listen, PlatformConfig{}.portal_listen);
    EXPECT_EQ(d.portal_tls_cert, "");
    EXPECT_FALSE(d.portal_plain_http);
    EXPECT_TRUE(d.portal_host_names.empty());
  }
}

TEST(PlatformConfig, ConsoleScriptAllowListsAreNamesAndAddressesOrDomains) {
  std::string err;
  PlatformConfig c = load_text("console_scripts = daily, weekly\nconsole_script_recipients = ops@example.org @example.com\n", &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.console_scripts, (std::vector<std::string>{"daily", "weekly"}));
  EXPECT_EQ(c.console_script_recipients, (std::vector<std::string>{"ops@example.org", "@example.com"}));
  // Both lines are bad, and both have to appear in the one error text: the first refusal does not
  // stop the reading. "../x" fails for its slash and "nobody" for having no '@'.
  c = load_text("console_scripts = ../x\nconsole_script_recipients = nobody\n", &err);
  EXPECT_TRUE(c.console_scripts.empty());
  EXPECT_TRUE(c.console_script_recipients.empty());
  EXPECT_NE(err.find("bad console_scripts"), std::string::npos);
  EXPECT_NE(err.find("bad console_script_recipients"), std::string::npos);
  // With no configuration read at all, the script list starts empty.
  EXPECT_TRUE(PlatformConfig{}.console_scripts.empty());
}
