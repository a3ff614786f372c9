// The client key database "dsmcert.kdb" in the external side's folder and `do_gsk7`, which runs
// one operation of the security kit's key-database tool on it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry/client_setup.h"

namespace qorv::core {

inline constexpr const char* kKeyDatabase = "dsmcert.kdb";
// Where the key-database password lives in the secrets folder.
inline constexpr const char* kKeyDatabaseSecret = "dsmcert.kdb/password";

// The key-database password: made once from random bytes and kept in the secrets folder;
// nullopt (and *err) when the secrets folder cannot be used.
std::optional<std::string> keydb_password(std::string* err = nullptr);

// The tool's arguments after the program for operation `cmd` ("2" create, "3" delete the
// database, "4" list, "5" add the server's certificate, "6" delete a certificate, "7" show a
// certificate, "8" add the server's 256-bit certificate), one element per value. An empty
// vector for another digit (nothing runs). nullopt, with *err, when the request is refused:
// 5 and 8 take only a plain server name; 6 and 7 a label that is not empty, has no control
// character and does not begin with "-". `password` is used by "2" only.
std::optional<std::vector<std::string>> gsk_arguments(std::string_view cmd, std::string_view serv,
                                                      const std::string& password, std::string* err);

// `do_gsk7`: runs one operation with the external side's environment in its working folder;
// `res` receives the tool's output lines (or one error line). Traced with `src`.
void do_gsk7(std::string_view src, std::string_view cmd, std::string_view serv, std::vector<std::string>& res);

// Delayed start: the key database (when there is a kit and none exists yet) and the option
// file, each when missing.
void create_key_database_and_option_file();

}  // namespace qorv::core
