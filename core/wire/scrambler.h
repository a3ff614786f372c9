// The scrambler of request texts, one pair of constants for the collector and both portals:
// `EncryptStr` on the clients' side, `DecryptStr` on the collector's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// The multiplier and the addend of the key step. Changing either breaks every deployed client.
constexpr uint16_t CKEY1 = 40503;
constexpr uint16_t CKEY2 = 13849;

// Bytes to upper-case hex digits: per byte c := b XOR (high byte of K), then
// K := (K + c) * CKEY1 + CKEY2 (mod 65,536); the key always advances with the scrambled byte.
std::string scramble_bytes(std::string_view bytes, uint16_t key);
// The inverse; hex digits in either case, an odd last digit ignored; nullopt on a pair that is
// not hexadecimal.
std::optional<std::string> unscramble_bytes(std::string_view hex, uint16_t key);

// Internal text (Windows-1252) as UTF-8, scrambled.
std::string EncryptStr(std::string_view text, uint16_t key);
// Back to internal text; empty when a pair is not hexadecimal.
std::string DecryptStr(std::string_view hex, uint16_t key);

}  // namespace qorv::core
