// The unit rules of the daily history run: TSM number cells to GB, MB and minutes, truncation
// of decimal results, the 32-bit value a day-series slot stores, and the level the steps ask.
#pragma once
#include <cstdint>
#include <string_view>

namespace qorv::core::history {

// An integer cell (mystrtoint: fraction dropped, "" gives 0).
int64_t int_of(std::string_view cell);
// A decimal cell (mystrtofloat).
double float_of(std::string_view cell);
// GB of an MB cell: the whole MB divided by 1,024.
int64_t gb_of_mb(std::string_view cell);
// MB of a byte cell: the whole bytes divided by 1,048,576.
int64_t mb_of_bytes(std::string_view cell);
// Elapsed minutes of a summary row: its minute sum plus 60 times its hour sum.
int64_t minutes_of(std::string_view minute_sum, std::string_view hour_sum);
// A decimal result cut toward zero; 0 for a value that is no number, the nearest 64-bit bound
// beyond them.
int64_t trunc_of(double value);
// The Integer a day-series slot stores: the low 32 bits.
int32_t low32(int64_t value);

// The level the steps go by: the server's level, a level below 300 asked as 300 (the oldest
// forms) and one of 1000 or more as 990 (the newest forms).
int asked_level(int tsmvers);

}  // namespace qorv::core::history
