// The minute job table `timerjobs`: every periodic job of the collector, with the hours and
// minutes it runs at, in the order they run within one minute.
#pragma once
#include <vector>

#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/tdatetime.h"

namespace qorv::core {

// What a job sees of one logical minute: the settings and the server table as they stood at
// its start.
struct MinuteContext {
  int hour = 0;
  int minute = 0;
  tsetrec settings;
  tservtable servers;
};

struct MinuteJob {
  const char* name;
  bool (*when)(const MinuteContext&);
  void (*run)(const MinuteContext&);
};

// The table, in its order.
const std::vector<MinuteJob>& minute_job_table();

// Runs every job of the table whose time has come, in order. A job that fails traces
// "ttt timer job <name> exception : ..." to the error log and the next job follows.
void run_minute_jobs(int hour, int minute);

// Server states of the jobs: ready = in use and not offline by choice; online = ready and not
// offline by fault.
bool server_ready(const tservrec& r);
bool server_online(const tservrec& r);

}  // namespace qorv::core
