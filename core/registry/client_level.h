// The administrative client's level ("ptflevel", e.g. 8.1.10.0): the number the traces and the
// status command show, the level compared part by part, and which option file it needs.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// Up to four groups of digits joined by "."; missing groups count as 0.
using ClientLevel = std::array<int64_t, 4>;

// The level's groups; nullopt for an empty text or one not made of digits and points.
std::optional<ClientLevel> parse_client_level(std::string_view ptflevel);

// `dsmadmcversint`: the text with every "." removed, read as a number ("8.1.2.0" gives 8120,
// "7.1.7.300" gives 717300); 0 when the text is empty or not digits and points, and at most
// the largest Integer. Only for traces and the status command: never compare levels by it.
int32_t dsmadmcversint_of(std::string_view ptflevel);

// -1, 0 or 1 as level a is older than, equal to or newer than b.
int compare_levels(const ClientLevel& a, const ClientLevel& b);

// True when a client of this level reads its own option file "qorvane.opt" given with
// "-optfile=": 7.1.8 up to (not including) 8, and anything newer than 8.1.2.0. So 8.1.2.0 and
// 7.1.7.300 do not, 7.1.8.0, 7.1.9.1 and 8.1.4.0 do. An unknown level does not.
bool level_uses_own_optfile(std::string_view ptflevel);

// The level as the command channel wants it: major x 1000 + release x 100 + modification x 10
// + fix level, the last three held at 9 at most (8.1.1.0 gives 8110, 8.1.10.0 gives 8190);
// 0 when unknown. Its thousands are always the major version.
int client_level_number(std::string_view ptflevel);

}  // namespace qorv::core
