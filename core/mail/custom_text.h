// The operators' special instructions ("custtext" + n + ".txt" in the data path), appended to
// HTML mails and reports as they are: the operators write them as HTML of their own.
#pragma once
#include <string>
#include <vector>

namespace qorv::core {

// Numbers 0 to 9: the daily report definitions; 10 the check-in report, 11 the check-out report,
// 12 the alert mail, 13 and 14 console mails.
std::string custtext_path(int n);

// When the custom text file n exists, appends "<br><DIV class=parahead>Special instructions
// :</DIV>", "<DIV class=tabwarn>", each line of the file (followed by "<br>" when withbr) and
// "</DIV>". Without the file, or when it cannot be read (error-log line), nothing is appended.
void addcusttext(int n, std::vector<std::string>& lines, bool withbr);

}  // namespace qorv::core
