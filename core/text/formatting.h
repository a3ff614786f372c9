// Display texts of result cells: thousands separators, sizes with units, seconds and elapsed
// times, and formatcell, which picks one of them by a column's display code.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorv::core {

// Raised by formatsecs for a text that is no whole number.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Leading "0"s dropped, then "." before the last 3, 7, 11 and 15 characters as the text
// grows past them (at most four). A sign stays in front; a text of only "0"s gives "0".
std::string insertsep(std::string_view text);
// A byte count as "%4.1f %s" (onedecimal) or "%4.0f %s" with the unit B to PB, dividing by
// 1,024 while above 1,024; the fraction of the count is dropped. "0" for an empty text or no
// number. The decimal separator is the collector's.
std::string encodebytesstr(std::string_view text, bool onedecimal);
// The same for a count of MB (units MB to PB).
std::string encodeMBbytesstr(std::string_view text, bool onedecimal);
// The same for a count of GB (units GB to PB); a negative value gets "-" in front.
std::string encodeGBbytesstr(std::string_view text, bool onedecimal);
// encodebytesstr with one decimal of mb x 1,024 x 1,024; "0" when mb is no finite number.
std::string mbfloattostr(double mb);
// Seconds as "hh:mm:ss" (hours as many digits as needed); throws ConversionError when the
// text is no whole number.
std::string formatsecs(std::string_view text);
// "hh:mm" of hours and minutes read with mystrtoint, whole hours of the minutes carried over.
std::string adjustelapsetime(std::string_view minutes, std::string_view hours);

// Display codes of result cells (column types of query definitions and reports).
enum CellCode : int {
  kCellDayMonth = -19,            // "d mmm"
  kCellDayMonthTime = -17,        // "d mmm hh:nn"
  kCellFullDateTime = -16,        // "d mmm yyyy  hh:nn:ss"
  kCellTime = -14,                // "hh:nn"
  kCellGB = -13,                  // encodeGBbytesstr
  kCellSeconds = -10,             // formatsecs
  kCellDayMonthLongTime = -9,     // "d mmm   hh:nn:ss"
  kCellTimestamp = -8,            // adjusttime
  kCellThousands = -5,            // insertsep
  kCellKBPerSec = -4,             // insertsep + " KB/sec"
  kCellMB = -3,                   // encodeMBbytesstr
  kCellBytes = -2,                // encodebytesstr
  kCellText = -1,                 // unchanged, as is every other code
};

// Room for what size_cell_text writes.
inline constexpr size_t kSizeCellRoom = 40;
// The one-decimal size text of a kCellBytes, kCellMB or kCellGB cell (as encodebytesstr,
// encodeMBbytesstr and encodeGBbytesstr give it), written at the end of room with no string
// made, for the plain decimals nearly all such cells hold; an empty view for any other text or
// code (the string forms take those).
std::string_view size_cell_text(char (&room)[kSizeCellRoom], int code, std::string_view text);

// The display text of one cell. A date code with an empty or unreadable date, or a failed
// conversion (error-log line "formatcell exception : ..."), gives an empty text.
std::string formatcell(int code, std::string_view text);

}  // namespace qorv::core
