// The message handler: classification, stores, actions and alert levels of console lines.
#include "console/message_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "console/console_actions.h"
#include "console/console_module.h"
#include "console/console_trigger.h"
#include "core/base/row_text.h"
#include "core/log/audit_list.h"
#include "core/log/password_mask.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/folders.h"
#include "core/text/grid_pool.h"
#include "core/text/row_text.h"
#include "core/text/tsm_fields.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

namespace {

using Store = core::ConsoleEntry::MessageStore;

std::string prefix(ConsoleModule& m) { return "109 console " + m.server_name(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Control characters that would cut a stored line or a row: blanks.
bool is_break(char c) { return c == '\r' || c == '\n' || c == '\x06' || c == '\x07'; }

// One library search per character: the lines are short and have none nearly always.
bool has_breaks(std::string_view line) {
  for (const char c : {'\r', '\n', '\x06', '\x07'})
    if (line.find(c) != std::string_view::npos) return true;
  return false;
}

void blank_breaks(std::string& line) {
  for (char& c : line)
    if (is_break(c)) c = ' ';
}

// What this thread last read or wrote of a server record, and the registry's generation then:
// while the registry stays at that generation the record is unchanged, so a line takes the
// server's name and alert levels from here, without the registry's lock.
struct KnownRecord {
  int slot = -1;
  uint64_t gen = 0;  // the registry's generations start at 1
  std::string name;
  int32_t emailalert = 0, yellowalert = 0;

  bool current(int s) const { return s == slot && gen == core::servarr().generation(); }
  // Under the registry's lock.
  void take(const core::tservrec& r) {
    if (name != r.name()) name = r.name();
    emailalert = r.emailalert;
    yellowalert = r.yellowalert;
  }
  // After it: the generation of what was taken, 0 when nothing was (nothing is known then).
  void at(int s, uint64_t g) {
    slot = g != 0 ? s : -1;
    gen = g;
  }
};

KnownRecord& known_record() {
  thread_local KnownRecord k;
  return k;
}

// The console alert mask (settings console_alert_selection()) as this thread last read it, while the settings
// stay at that generation.
int alert_mask() {
  struct Known {
    uint64_t gen = 0;
    int32_t mask = 0;
  };
  thread_local Known k;
  if (k.gen != core::setrec().generation())
    core::setrec().read_at([](const core::tsetrec& s, uint64_t g) { k = {g, s.console_alert_selection()}; });
  return k.mask;
}

}  // namespace

MessageHandler::MessageHandler() : globspec_(0), globsched_(0), globerr_(0) {}

MessageHandler& message_handler() {
  static MessageHandler h;
  return h;
}

bool raise_alert(char severity, int mask, int32_t& emailalert, int32_t& yellowalert) {
  switch (severity) {
    case 'D':
    case 'E':
      if (mask != 11 && mask != 13 && mask != 15 && mask != 17) return false;
      if (emailalert < 2) emailalert = 1;
      yellowalert = 1;
      return true;
    case 'W':
      if (mask != 12 && mask != 13 && mask != 16 && mask != 17) return false;
      if (emailalert < 3) emailalert = 2;
      yellowalert = 1;
      return true;
    case 'S':
      if (mask < 14 || mask > 17) return false;
      emailalert = 3;
      return true;
    default:
      return false;
  }
}

void MessageHandler::load_stores(ConsoleModule& m) {
  ConsoleMessages& s = m.messages();
  std::lock_guard l(s.folder_mu);
  const int slot = m.myid();
  s.msgnorm.set_myid(slot);
  s.msgerr.set_myid(slot);
  s.msgsched.set_myid(slot);
  const std::optional<std::string> dir = core::servdir(m.server_name());
  if (!dir) {
    if (!s.loaded) core::trace(prefix(m) + " the server has no usable folder, the message stores start empty", true);
    s.loaded = true;
    return;
  }
  // Lines since the last save and their ids would be lost by a load over a running store: a
  // watchdog restart, or T/F then T/O, keeps them.
  if (s.loaded && s.folder == *dir) return;
  if (s.loaded && !s.folder.empty()) {
    // The server was renamed and its folder with it: the lines stay, and go to the new folder
    // only, never again to the old name's.
    s.msgnorm.retarget(*dir + "bufnorm.txt");
    s.msgerr.retarget(*dir + "buferr.txt");
    s.msgsched.retarget(*dir + "bufsched.txt");
    s.folder = *dir;
    core::trace(prefix(m) + " message stores now saved in " + platform::utf8_to_cp1252(*dir));
    return;
  }
  s.msgnorm.load(*dir + "bufnorm.txt");
  s.msgerr.load(*dir + "buferr.txt");
  s.msgsched.load(*dir + "bufsched.txt");
  s.folder = *dir;
  s.loaded = true;
}

void MessageHandler::save_stores(ConsoleModule& m) {
  ConsoleMessages& s = m.messages();
  std::lock_guard l(s.folder_mu);  // all three to one folder
  if (!s.loaded) return;  // nothing was loaded, so an empty store never overwrites a file
  s.msgnorm.save();
  s.msgerr.save();
  s.msgsched.save();
}

std::string MessageHandler::norm_status(ConsoleModule& m) { return m.messages().msgnorm.status(); }

void MessageHandler::loadmsglookup(ConsoleModule& m) {
  const std::string p = prefix(m);
  core::trace(p + " loadmsglookup starting");
  core::trace(p + " loadmsglookup1");
  auto t = build_msglookup(core::env().datapath, [&](const std::string& text) { core::trace(p + text, true); });
  m.messages().set_lookup(std::move(t));
  core::trace(p + " loadmsglookup ended");
}

void MessageHandler::clearmsglookup(ConsoleModule& m) {
  const std::string p = prefix(m);
  core::trace(p + " clear msglookup starting");
  m.messages().set_lookup(nullptr);
  core::trace(p + " clearmsglookup ended");
}

bool MessageHandler::msgignore(ConsoleModule& m, const std::string& number) {
  const auto t = m.messages().lookup();
  if (!t) return false;
  const tmsglookuprec* e = t->find(number);
  return e && e->ignore;
}

void MessageHandler::initlists(ConsoleModule& m) {
  const int slot = m.myid();
  try {
    core::PooledGrid grid = core::getgrid();
    console_actions().localquery(slot, "select process_num,process from processes", *grid);
    std::vector<std::string> procs;
    for (int r = 0; r < grid->row_count(); ++r)
      procs.push_back(core::row_line({grid->cell(0, r), grid->cell(1, r), std::to_string(slot), "P"}));
    m.messages().set_proclist(std::move(procs));
    core::cleargrid(*grid);
    console_actions().localquery(slot, "q mo", *grid);
    std::vector<std::string> mounted;
    for (int r = 0; r < grid->row_count(); ++r) {
      std::string row;
      for (int c = 0; c < std::max(grid->col_count(), 1); ++c) row += grid->cell(c, r);
      const std::string vol = core::getpart(row, "volume ", " is mounted");
      if (!vol.empty()) mounted.push_back(vol);
    }
    m.messages().prune_mounts([&](const std::string& row) {
      for (const std::string& v : mounted)
        if (row.find(v) != std::string::npos) return true;
      return false;
    });
  } catch (const std::exception& e) {
    core::trace(prefix(m) + " exception in initlists : " + e.what(), true);
  }
}

void MessageHandler::run_actions(ConsoleModule& m, const tmsglookuprec& e, const std::string& line,
                                 double servertime) {
  const int slot = m.myid();
  ConsoleActions& act = console_actions();
  for (unsigned slots = e.active; slots != 0; slots &= slots - 1) {  // in slot order
    const int i = __builtin_ctz(slots);
    const int variant = e.action[static_cast<size_t>(i)];
    switch (i) {
      case kSlotScheduleAlert: {
        const std::string node = core::getpart(line, e.startdelim, e.enddelim);
        const std::string to = act.getemail(slot, node, variant == 1 ? 1 : 4);
        if (!to.empty()) act.sendfailalert(slot, line, node, to, variant);
        break;
      }
      case kSlotCompleted: {
        const std::string node = core::getpart(line, e.startdelim, e.enddelim);
        const std::string to = act.getemail(slot, node, 2);
        if (!to.empty()) act.sendokalert(slot, line, node, to);
        break;
      }
      case kSlotTapeJob:
        if (variant == 1) {
          core::trace(prefix(m) + " queuemancheckin : " + line);
          act.queuemancheckin(slot, line);
        } else if (variant == 2) {
          run_trigger(slot, prefix(m), line);
        }
        break;
      case kSlotIoError: {
        const std::string name = core::getpart(line, e.startdelim, e.enddelim);
        const std::string time =
            platform::format_datetime("yyyy-mm-dd hh:nn:ss", servertime, platform::format_settings()) + ".000000";
        act.ioerror_add(slot, variant, name, line, time);
        m.set_lastioerror(platform::now());
        break;
      }
      case kSlotSpecial:
        if (!e.text.empty()) act.sendspecmsg(slot, line, e.text);
        break;
      case kSlotProcess: {
        const std::string process = core::getpart(line, "Process ", " for ");
        if (variant == 1)
          m.messages().add_proc(
              core::row_line({process, core::getpart(line, e.startdelim, e.enddelim), std::to_string(slot), "P"}));
        else if (variant == 2)
          m.messages().delete_proc(process);
        break;
      }
      case kSlotMount: {
        const std::string drive = core::getpart(line, "drive ", ")") + ")";
        if (variant == 1)
          m.messages().add_mount(
              core::row_line({drive, core::getpart(line, "volume ", " mounted"), std::to_string(slot), "M"}));
        else if (variant == 2)
          m.messages().delete_mount(drive);
        break;
      }
      default:
        break;
    }
  }
}

void MessageHandler::handlemessage(ConsoleModule& m, const std::string& raw) {
  int progress = 0;
  // A line without breaks, as nearly all are, is used as it came: no copy of it is made.
  std::string fixed;
  const bool breaks = has_breaks(raw);
  if (breaks) fixed = raw;
  const std::string& line = breaks ? fixed : raw;
  const int slot = m.myid();
  const bool in_table = slot >= 0 && slot < core::kSlots;
  KnownRecord& known = known_record();
  std::string name;  // for the global stores: fetched once, when first needed
  auto server = [&]() -> const std::string& {
    if (!name.empty()) return name;
    if (!in_table) {
      name = m.server_name();
    } else {
      if (!known.current(slot))
        core::servarr().read_at([&](const core::tservtable& t, uint64_t g) {
          known.take(t[static_cast<size_t>(slot)]);
          known.at(slot, g);
        });
      name = known.name;
    }
    return name;
  };
  try {
    progress = 1;
    if (breaks) blank_breaks(fixed);
    if (core::tracing()) core::trace("109 console " + server() + " handlemessage : " + core::mask_passwords(line));
    progress = 2;
    ConsoleMessages& s = m.messages();
    const MsgLookupTable* table = s.lookup_cached();
    const tmsglookuprec* e = table ? find_msglookup(*table, line) : nullptr;
    progress = 3;
    // The stamp and the I/O error time name whole seconds: the clock's cheaper reading, at most
    // a timer tick behind, serves.
    const double servertime = platform::now_coarse() - m.deltatime();
    char category = 'X';
    if (e) {
      category = e->ignore ? 'A' : e->category;
      if (e->hasactions) run_actions(m, *e, line, servertime);
    }
    progress = 4;
    const std::string_view stamp = ConsoleMessages::stamp(servertime);
    s.msgnorm.add_line(category, stamp, line);
    if (category == 'H' || category == 'J' || category == 'K') {
      progress = 5;
      const int counter = category == 'H' ? 1 : category == 'K' ? 2 : 3;
      // The name under the same lock, for the global store. (Each capture list fits in the
      // function object itself: no allocation.)
      const uint64_t gen = m.update_server([&known, counter](core::tservrec& r) {
        ++r.genint[counter];
        known.take(r);
      });
      known.at(slot, gen);
      if (gen != 0 && name.empty()) name = known.name;
      progress = 6;
      s.msgsched.add_line(category, stamp, line);
      globsched_.add_line(category, server(), stamp, line);
    }
    if (category == 'B' || category == 'C' || category == 'D' || category == 'E') {
      progress = 7;
      globspec_.add_line(category, server(), stamp, line);
    }
    progress = 8;
    if (line.size() < 9 || category == 'A') return;
    progress = 9;
    const char sev = line[7];
    if ((sev != 'D' && sev != 'E' && sev != 'S' && sev != 'W') || !is_digit(line[6])) return;
    progress = 10;
    globerr_.add_line(category, server(), stamp, line);
    s.msgerr.add_line(category, stamp, line);
    progress = 11;
    const int mask = alert_mask();
    int32_t probe_e = 0, probe_y = 0;
    if (!raise_alert(sev, mask, probe_e, probe_y)) return;  // the mask selects nothing
    if (in_table && known.current(slot)) {
      // Known as it is: a raise that changes nothing needs no write. The generation was read
      // after the line went into msgerr, so a reset by the alert check that missed the line
      // cannot have come before it unseen.
      int32_t email = known.emailalert, yellow = known.yellowalert;
      raise_alert(sev, mask, email, yellow);
      if (email == known.emailalert && yellow == known.yellowalert) return;
    }
    known.at(slot, m.update_server([&known, sev, mask](core::tservrec& r) {
      raise_alert(sev, mask, r.emailalert, r.yellowalert);
      known.take(r);
    }));
  } catch (const std::exception& ex) {
    const std::string p = prefix(m);
    core::trace(p + " exception in handlemessage : " + ex.what(), true);
    core::trace(fmt::format("{} handlemessage, progress={}", p, progress), true);
    core::trace(p + " handlemessage, line=" + core::mask_passwords(line), true);
    core::eventlog('E', "console " + m.server_name() + " 100007");
  }
}

std::vector<std::string> MessageHandler::error_store_alert_read(ConsoleModule& m) {
  return m.messages().msgerr.take_unalerted();
}

void MessageHandler::load_global_stores() {
  const std::string& d = core::env().datapath;
  globspec_.load(d + "bufspec.txt");
  globsched_.load(d + "bufglobsched.txt");
  globerr_.load(d + "bufgloberr.txt");
}

void MessageHandler::save_global_stores() {
  if (globspec_.filename().empty()) return;  // never loaded: nothing to save over the files
  globspec_.save();
  globsched_.save();
  globerr_.save();
}

void MessageHandler::free_global_stores() {
  globspec_.init();
  globsched_.init();
  globerr_.init();
}

int MessageHandler::message_batch(ConsoleModule* m, Store store, int lastid, int count, const std::string& server,
                                  std::vector<std::string>& lines) {
  switch (store) {
    case Store::Normal: return m ? m->messages().msgnorm.getuntil(lastid, count, lines) : 0;
    case Store::Errors: return m ? m->messages().msgerr.getuntil(lastid, count, lines) : 0;
    case Store::Schedules: return m ? m->messages().msgsched.getuntil(lastid, count, lines) : 0;
    case Store::GlobalSpecial: return globspec_.getuntil(lastid, count, lines, server);
    case Store::GlobalSchedules: return globsched_.getuntil(lastid, count, lines);
    case Store::GlobalErrors: return globerr_.getuntil(lastid, count, lines);
  }
  return 0;
}

std::vector<std::string> MessageHandler::proclist(ConsoleModule& m) { return m.messages().proclist(); }
std::vector<std::string> MessageHandler::mountlist(ConsoleModule& m) { return m.messages().mountlist(); }

}  // namespace qorv::console
