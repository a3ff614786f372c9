// The portals' display helpers for result cells. The ones that behave as the collector's are
// taken from core/text; these four differ and are the portals' own.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/tdatetime.h"

namespace qorv::portals {

class PortalTrace;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The portal's date reader: pieces found by the positions of "-", "/", "." and ":", each used
// separator replaced by "=". Unset pieces are 1 (a text of no known form gives 0001-01-01
// 01:01:01); "PM" anywhere moves hours 1..11 into the afternoon, "AM" makes 12 midnight; hour
// 24 is 0 only in the "-" forms; a two-digit year of dd-mm-yy lies in the 2000s. Throws
// DecodeError on a piece that is no number or a date or time that does not exist.
platform::TDateTime decode1(std::string_view text);

// "." and "," dropped, except one followed by one or two characters, which cuts the text (a
// fraction); 0 for an empty text or no number. Logs nothing.
int64_t mystrtoint(std::string_view text);

// "hh:mm" of hours and minutes (both read with mystrtoint), whole hours of the minutes carried.
std::string adjustelapsetime(std::string_view minutes, std::string_view hours);

// The collector's reader with the platform's decimal separator; 0 and a trace line when the
// text is no number.
double mystrtofloat(std::string_view text, PortalTrace* trace);

enum PortalCellCode : int {
  kCellDaysSince = -22,  // whole days from the date to today
  kCellDateOnly = -21,   // "d mmm yyyy"
};

// The display text of a cell by its column code; -21 and -22 besides the collector's codes.
// An empty date gives an empty cell. A failed conversion is traced ("formatcell exception : ")
// and gives the data unchanged.
std::string formatcell(int typ, std::string_view data, PortalTrace* trace);
// True for the codes whose cells formatcell gives unchanged (-1 and every code it does not
// know), so that a page can show such a cell without a copy.
bool formatcell_keeps(int typ);

}  // namespace qorv::portals
