// Readers of the numbers and sizes that TSM commands print: "1,234,567", "1.234,5", "12,5",
// "2,5 G". A separator followed by a group of exactly three digits groups thousands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// The value of a TSM number, or nullopt (with the reason in *error) when the text is no number.
// Blanks around the number are allowed, so is a sign. "." and "," may group thousands when the
// integer part is grouped as such (1 to 3 leading digits, then groups of exactly 3 digits with
// the same separator); any other separator is the decimal one, and at most one may follow.
// read_tsm_float also takes an exponent ("1.5E3").
std::optional<double> read_tsm_float(std::string_view text, std::string* error = nullptr);
// The same into v, for the cells of a page: false (v as it was) when the text is no number.
bool read_tsm_float(std::string_view text, double& v);
// A plain decimal (digits and at most one "." with digits after it that groups no thousands, 15
// digits at most, a sign and blanks around allowed) as its digits: its value is digits /
// 10^scale. False for any other text, which read_tsm_float reads.
bool read_plain_decimal(std::string_view text, uint64_t& digits, int& scale, bool& negative);
// The whole part (cut toward zero) of a TSM number; nullopt beyond 64 bits.
std::optional<int64_t> read_tsm_int(std::string_view text, std::string* error = nullptr);

// 64-bit integer of a TSM number, fraction dropped; "" gives 0, any other unreadable text 0
// and the error-log line "mystrtoint : " + reason.
int64_t mystrtoint(std::string_view text);
// 64-bit integer after every ".", "," and "'" is removed; 0 (with a trace and an error-log
// line) when unreadable.
int64_t mystrtointsep(std::string_view text);
// Float of a TSM number; 0 and the error-log line "Exception in mystrtofloat (...) : ..."
// when unreadable.
double mystrtofloat(std::string_view text);
// Whole megabytes of a number and a unit letter (B, K, M, G, T, P; empty = B), truncated.
int64_t strtoMB(std::string_view text, std::string_view unit);

}  // namespace qorv::core
