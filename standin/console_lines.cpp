// The simulated console's own lines, the mount table and the EBCDIC relay text.
#include "standin/console_lines.h"

#include <fmt/format.h>

#include <array>
#include <map>

#include "standin/sim_random.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {

// clang-format off
constexpr std::array<uint8_t, 128> kAsciiToEbcdic = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,
};
// clang-format on

std::string drive_text(int n) { return fmt::format("DR{:02} (/dev/rmt{})", n, n - 1); }

}  // namespace

// Works byte by byte, so the result is as long as the input: 'A' (65) becomes 0xC1, while a
// two-byte UTF-8 character becomes two 0x6F bytes.
std::string to_ebcdic500(std::string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, a byte over 127 could be negative where char is signed, pass the
    // `< 128` test and index in front of the table.
    const auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(c < 128 ? kAsciiToEbcdic[c] : 0x6F);
  }
  return out;
}

// Reads the four digits at positions 3 to 6; the three-character prefix isn't checked, so ANR and
// ANE lines work alike. Requiring 8 characters guarantees that position 7, which line_severity
// reads, exists whenever a number is returned.
int line_msgno(std::string_view text) {
  if (text.size() < 8) return 0;
  int n = 0;
  for (size_t i = 3; i < 7; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// A number of 0 counts as no number, so a line with the digits 0000 gets 'I' whatever its eighth
// character is.
char line_severity(std::string_view text) { return line_msgno(text) ? text[7] : 'I'; }

// All random values come from one generator seeded by `seed` and the day, and they are drawn in a
// fixed order: node, process number, volume, then the seconds of each line. Adding, removing or
// moving a draw or an `at` call therefore changes the values drawn after it. `day` has to be the
// start of the day, since the hours and minutes are added to it.
std::vector<ConsoleLine> daily_console_lines(uint64_t seed, SimSeconds day, const std::vector<std::string>& nodes) {
  SimRandom r(hash_of({seed, static_cast<uint64_t>(day / kDay), 77}));
  // With no nodes nothing is drawn here, so the later draws start one step earlier than they do
  // for a server with nodes.
  const std::string node = nodes.empty() ? std::string("NODE1") : nodes[r.range(0, static_cast<int64_t>(nodes.size()) - 1)];
  const int64_t p = r.range(9000, 9899);  // process numbers of the day's extra processes
  const std::string vol = fmt::format("A{:05}L7", r.range(41, 60));
  const std::string lib = "LIB1";
  std::vector<ConsoleLine> out;
  // Appends one line at the given minute plus 0 to 59 random seconds: at(1, 5, ...) lands between
  // day + 3900 and day + 3959. The calls below each use a later minute than the one before, so the
  // result is in time order without sorting.
  auto at = [&](int hour, int minute, std::string text, std::string n = "") {
    ConsoleLine l;
    l.t = day + hour * 3600 + minute * 60 + r.range(0, 59);
    // Number and severity have to be read before `text` is moved into the line.
    l.msgno = line_msgno(text);
    l.severity = line_severity(text);
    l.text = std::move(text);
    l.node = std::move(n);
    out.push_back(std::move(l));
  };
  at(1, 5, fmt::format("ANR8300E I/O error on library {} (OP=8401C058, CC=205, KEY=05, ASC=3A, ASCQ=00, SENSE=70.00.05).", lib));
  at(1, 10, fmt::format("ANR8301E I/O error on library {} (OP=8401C058, SENSE=70.00.02).", lib));
  at(1, 15, fmt::format("ANR8302E I/O error on drive {} (OP=WRITE, Error Number=5, CC=0, KEY=03, ASC=0C, ASCQ=00).", drive_text(1)));
  at(1, 20, fmt::format("ANR8303E I/O error on drive {} (OP=READ, Error Number=5, CC=0).", drive_text(2)));
  at(1, 25, fmt::format("ANR8304E Time out error on drive {} in library {}.", drive_text(1), lib));
  at(1, 30, fmt::format("ANR8305E Operation on library {} is not possible: the library is not ready.", lib));
  at(1, 35, fmt::format("ANR8944E Hardware or media error on drive {} (OP=WRITE, Error Number=110).", drive_text(2)));
  // The mount and the dismount below name the same volume and the same drive text, "DR03
  // (/dev/rmt2)". cmd_query_mount uses that text as its key, so a dismount with a different
  // spelling would leave the drive shown as mounted.
  at(2, 0, fmt::format("ANR8493I LTO volume {} mounted in drive {}.", vol, drive_text(3)));
  at(2, 40, fmt::format("ANR8468I LTO volume {} dismounted from drive {} in library {}.", vol, drive_text(3), lib));
  // A process's start and end lines share one number: `p` for this pair, `p + 1` and `p + 2` for
  // the next two. The clock times within the texts are fixed, while the stamps of the lines also
  // carry the random seconds.
  at(3, 0, fmt::format("ANR0984I Process {} for AUDIT VOLUME started in the BACKGROUND at 03:00:00.", p));
  at(3, 20, fmt::format("ANR0986I Process {} for AUDIT VOLUME running in the BACKGROUND processed 120 items for a total of 1,024 bytes with a completion state of SUCCESS at 03:20:00.", p));
  at(4, 0, fmt::format("ANR0984I Process {} for MOVE DATA started in the BACKGROUND at 04:00:00.", p + 1));
  at(4, 30, fmt::format("ANR0987I Process {} for MOVE DATA running in the BACKGROUND processed 45 items with a completion state of SUCCESS at 04:30:00.", p + 1));
  at(5, 0, fmt::format("ANR0984I Process {} for DELETE VOLUME started in the BACKGROUND at 05:00:00.", p + 2));
  at(5, 10, fmt::format("ANR0988I Process {} for DELETE VOLUME running in the BACKGROUND processed 3,000 items for a total of 5,242,880 bytes with a completion state of SUCCESS at 05:10:00.", p + 2));
  at(7, 0, fmt::format("ANR8430I Volume {} has been checked into library {}.", vol, lib));
  at(7, 30, "ANR1496I Server message: QORVANE START NIGHTLY.JOB");
  // The lines about a node pass it a second time as the `n` argument, which fills the line's own
  // node field; the other lines leave that field empty.
  at(8, 0, fmt::format("ANR2580E Schedule NIGHTLY in domain STANDARD for node {} failed to start.", node), node);
  at(8, 5, fmt::format("ANE4952I (Session: 1001, Node: {})  Total number of objects inspected:   12,345", node), node);
  at(8, 6, fmt::format("ANE4954I (Session: 1001, Node: {})  Total number of objects backed up:      321", node), node);
  at(9, 0, "ANR0405I Session 1002 ended for administrator ADMIN (Linux).");
  at(9, 1, "ANR0407I Session 1003 started for administrator ADMIN (Linux) (Tcp/Ip 127.0.0.1(40000)).");
  at(9, 2, "ANR0944E QUERY PROCESS: No active processes found.");
  at(9, 3, "ANR2000E Unknown command - QUERY NOTHING.");
  at(9, 4, "ANR2022E QUERY SESSION: One or more parameters are missing.");
  at(9, 5, "ANR2034E SELECT: No match found using this criteria.");
  at(9, 6, fmt::format("ANR0482W Session 1004 for node {} terminated - idle for more than 60 minutes.", node), node);
  at(9, 7, fmt::format("ANR0568W Session 1005 for admin ADMIN terminated - connection with client severed."));
  at(9, 8, "ANR1695W Server SERVER2 is using a different server name.");
  at(9, 9, "ANR8345I The drive DR01 in library LIB1 is being released.");
  at(10, 0, "ANR9999D imutil.c(1234): ThreadId<55> Unexpected condition in the inventory.");
  at(10, 30, "ANR0102S smlock.c(987): Error 2 deleting row from table \"Backup.Objects\".");
  at(11, 0, "ANR1025W Migration process 77 terminated for storage pool DISKPOOL - insufficient space in subordinate storage pool.");
  return out;
}

// Number and severity are taken from the text itself, so a text without a number is stored with 0
// and 'I'. The values are bound as parameters, so quotes in the text need no escaping.
void emit_console_line(SimServer& s, SimSeconds now, const std::string& text, const std::string& node) {
  Statement st(s.db(),
               "INSERT INTO actlog (date_time, msgno, severity, message, originator, nodename, servername, sessid, "
               "sessionid, process) VALUES (?, ?, ?, ?, ?, ?, '', 0, 0, 0)");
  // The values must stay in the order of the column list above. An empty `node` makes the
  // originator SERVER, even if the text names a node.
  st.run({sql_timestamp(now), static_cast<int64_t>(line_msgno(text)), std::string(1, line_severity(text)), text,
          std::string(node.empty() ? "SERVER" : "CLIENT"), node});
}

CommandOutput cmd_query_mount(CommandContext& ctx) {
  // The mount table: each drive's newest mount or dismount line so far.
  std::map<std::string, std::string> mounted;  // drive -> volume
  // 8337 and 8493 both count as mounts, 8468 as a dismount. Replaying by rowid means the order of
  // writing decides, which also settles lines that carry the same timestamp.
  Statement st(ctx.server->db(),
               "SELECT msgno, message FROM actlog WHERE msgno IN (8337, 8493, 8468) AND date_time <= ? ORDER BY rowid");
  st.bind(1, sql_timestamp(ctx.now));
  while (st.step()) {
    const std::string m = st.text(1);
    const size_t d = m.find("drive "), v = m.find("volume ");
    // A line that lacks either word, or the closing parenthesis looked for below, is skipped and
    // leaves the table as it was.
    if (d == std::string::npos || v == std::string::npos) continue;
    const size_t close = m.find(')', d);
    if (close == std::string::npos) continue;
    // The key runs from after "drive " (6 characters) through the closing parenthesis: "mounted in
    // drive DR03 (/dev/rmt2)." gives "DR03 (/dev/rmt2)".
    const std::string drive = m.substr(d + 6, close + 1 - (d + 6));
    // The volume is the single word after "volume " (7 characters), ending at the next space.
    const std::string volume = m.substr(v + 7, m.find(' ', v + 7) - (v + 7));
    // A dismount clears the drive without comparing the volume, and does nothing if the drive is
    // not in the map. A second mount in the same drive replaces the first volume.
    if (st.integer(0) == 8468) mounted.erase(drive);
    else mounted[drive] = volume;
  }
  if (mounted.empty()) {
    CommandOutput o;
    o.rc = 11;
    o.line("ANR2034E QUERY MOUNT: No match found using this criteria.");
    return o;
  }
  CommandOutput o;
  // The map is sorted, so the answer is ordered by drive text and not by time of mounting.
  for (const auto& [drive, volume] : mounted)
    o.line(fmt::format("ANR8330I LTO volume {} is mounted R/W in drive {}, status: IN USE.", volume, drive));
  return o;
}

}  // namespace qorv::standin
