// Fixed, plausible texts: the collection only keeps them, so their content is not simulated.
#include "standin/support_commands.h"

#include <fmt/format.h>

#include "standin/sim_server.h"
#include "standin/sim_time.h"

namespace qorv::standin {

namespace {

// Answers diagnostic and environment queries with canned text; the only live parts are the server
// name, the administrator's name and words echoed from the command. support_command takes the
// first word as verb and the second as object through prefix_of, which ignores the case of the
// typed word and accepts from min letters up to the full word; the full word must be passed in
// upper case. Lines and tables go straight into the caller's output, while detail wraps label and
// value pairs as a block. A true result means the command was taken, even when rc reports an
// error.
bool prefix_of(const std::string& word, const char* full, size_t min) {
  const std::string w = upper_ascii(word);
  const std::string f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

// Splits the pairs into two parallel lists, so the label at one position heads the value at the
// same position, and the block holds exactly one row.
void detail(CommandOutput& out, std::vector<std::pair<std::string, std::string>> fields) {
  std::vector<std::string> headers;
  std::vector<std::string> row;
  for (auto& [k, v] : fields) {
    headers.push_back(k);
    row.push_back(v);
  }
  out.table(OutputBlock::Kind::Detail, headers, {row});
}

}  // namespace

// A false result leaves out untouched, so the caller can offer the same command to another
// handler.
bool support_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out) {
  if (c.words.empty()) return false;
  const std::string& verb = c.words[0];
  // A context without a server still gets an answer, under this name.
  const std::string server = ctx.server ? ctx.server->name() : std::string("SERVER1");
  if (prefix_of(verb, "INSTRUMENTATION", 4)) {
    if (c.words.size() < 2) {
      out.rc = 3;
      out.line("ANR2004E INSTRUMENTATION: Missing BEGIN or END.");
      return true;
    }
    if (prefix_of(c.words[1], "BEGIN", 1)) {
      out.line("ANR2017I Instrumentation started on server " + server + ".");
      return true;
    }
    if (prefix_of(c.words[1], "END", 1)) {
      out.line("Instrumentation report of server " + server);
      out.line("");
      out.line("Thread 1 DiskServerThread parent=0");
      out.line("Operation       Count  Tottime  Avgtime  Mintime  Maxtime InstTput  Total KB");
      out.line("----------------------------------------------------------------------------");
      out.line("Disk Read        1024    2.311    0.002    0.000    0.041  45322.1    104736");
      out.line("Disk Write        512    1.105    0.002    0.000    0.030  47011.9     51948");
      out.line("");
      out.line("ANR2017I Instrumentation ended on server " + server + ".");
      return true;
    }
    out.rc = 3;
    out.line(fmt::format("ANR2000E Unknown command - INSTRUMENTATION {}.", upper_ascii(c.words[1])));
    return true;
  }
  // SHOW with no second word fails this test and then the QUERY one, so it is reported as not
  // served.
  if (prefix_of(verb, "SHOW", 2) && c.words.size() > 1) {
    const std::string what = upper_ascii(c.words[1]);
    out.line(fmt::format("{} diagnostics of server {}:", what, server));
    out.line(fmt::format("  {} entries: 12, in use: 3, waiting: 0", what));
    return true;
  }
  if (!prefix_of(verb, "QUERY", 1) || c.words.size() < 2) return false;
  const std::string& obj = c.words[1];
  if (prefix_of(obj, "OPTION", 3)) {
    out.table(OutputBlock::Kind::Table, {"Server Option", "Option Setting"},
              {{"CommTimeOut", "60"}, {"IdleTimeOut", "15"}, {"MaxSessions", "25"}, {"TcpPort", "1500"}});
    return true;
  }
  if (prefix_of(obj, "PROCESS", 1)) {
    // Having no processes is an answer with its own code, not an unserved command.
    out.rc = 11;
    out.line("ANR0944E QUERY PROCESS: No active processes found.");
    return true;
  }
  if (prefix_of(obj, "SESSION", 2)) {
    detail(out, {{"Sess Number", "1"}, {"Comm. Method", "Tcp/Ip"}, {"Sess State", "Run"}, {"Sess Type", "Admin"},
                 {"Client Name", ctx.admin.empty() ? "ADMIN" : upper_ascii(ctx.admin)}});
    return true;
  }
  // DB is one letter short of the minimum here, and DBV is longer than DB, so this branch and the
  // next never take the same word.
  if (prefix_of(obj, "DBVOLUME", 3)) {
    detail(out, {{"Volume Name (Copy 1)", "/tsm/db/db01.dsm"}, {"Copy Status", "Sync'd"}, {"Available Space (MB)", "8,192"}});
    return true;
  }
  if (prefix_of(obj, "DB", 2)) {
    // The figures have to agree: 102,400 in total less 41,216 used leaves 61,184 free.
    detail(out, {{"Database Name", "TSMDB1"}, {"Total Size of File System (MB)", "102,400"}, {"Space Used (MB)", "41,216"},
                 {"Free Space Available (MB)", "61,184"}});
    return true;
  }
  if (prefix_of(obj, "LOGVOLUME", 4)) {
    detail(out, {{"Volume Name (Copy 1)", "/tsm/log/log01.dsm"}, {"Copy Status", "Sync'd"}, {"Available Space (MB)", "4,096"}});
    return true;
  }
  if (prefix_of(obj, "LOG", 3)) {
    detail(out, {{"Active Log Directory", "/tsm/actlog"}, {"Total Space (MB)", "16,384"}, {"Used Space (MB)", "2,048"},
                 {"Free Space (MB)", "14,336"}});
    return true;
  }
  // A lone S lands here, since SESSION asks for two letters; STATUS does not, as its third letter
  // departs from STGPOOL.
  if (prefix_of(obj, "STGPOOL", 1)) {
    detail(out, {{"Storage Pool Name", "BACKUPPOOL"}, {"Storage Pool Type", "Primary"}, {"Device Class Name", "DISK"},
                 {"Pct Util", "41.2"}});
    return true;
  }
  if (prefix_of(obj, "DEVCLASS", 3)) {
    detail(out, {{"Device Class Name", "DISK"}, {"Device Access Strategy", "Random"}, {"Device Type", ""}});
    return true;
  }
  return false;
}

}  // namespace qorv::standin
