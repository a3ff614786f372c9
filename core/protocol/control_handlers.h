// The handlers of the control family: lists and text files, server controls, the trace switch,
// and the script-output mail. control_commands.cpp holds their rows.
#pragma once
#include "core/protocol/command_context.h"

namespace qorv::core {

// Lists and text files (control_texts.cpp).
void command_b(CommandContext& c);   // cusfilter.txt := the lines of p1
void command_e(CommandContext& c);   // cusfilter.txt
void command_j(CommandContext& c);   // S nodelist.dat
void command_k(CommandContext& c);   // S nodelist.dat := the lines of p1
void command_l(CommandContext& c);   // the 31 server names
void command_oa(CommandContext& c);  // the node filter
void command_ob(CommandContext& c);  // the customer account list
void command_oc(CommandContext& c);  // S notepad.txt
void command_od(CommandContext& c);  // S specalert.txt
void command_of(CommandContext& c);  // the data path
void command_ok(CommandContext& c);  // a node or VM selection file
void command_ol(CommandContext& c);  // the version text
void command_ox(CommandContext& c);  // D + p2
void command_oy(CommandContext& c);  // S + p2, then #7
void command_oz(CommandContext& c);  // V + p2, then #7
void command_pa(CommandContext& c);  // the node filter := the lines of p2
void command_pb(CommandContext& c);  // the customer account list := the lines of p2
void command_pc(CommandContext& c);  // S notepad.txt := the lines of p2
void command_pd(CommandContext& c);  // S specalert.txt := the lines of p2
void command_pg(CommandContext& c);  // report job file D + p2 := the lines of p3
void command_ph(CommandContext& c);  // D specmsgrecv.txt := the lines of p2
void command_pe(CommandContext& c);  // D + p2 := the lines of p3 (P/E and P/X)
void command_py(CommandContext& c);  // S + p2 := the lines of p3
void command_qb(CommandContext& c);  // the lines of D + p2 as rows
void command_qc(CommandContext& c);  // the command audit list
void command_yb(CommandContext& c);  // delete D + p3
void command_yi(CommandContext& c);  // delete M + p3

// The daily-report queue (control_reports.cpp).
void command_uq(CommandContext& c);  // every server in use and online
void command_us(CommandContext& c);  // the F1 server when in use and online
void command_uw(CommandContext& c);  // the consolidated report

// The report jobs (control_report_jobs.cpp).
void command_og(CommandContext& c);  // the report schedule list's text
void command_pf(CommandContext& c);  // the lines of p3 run as a trend job, answered at its end
void command_pm(CommandContext& c);  // the lines of p3 run as an analysis job, answered at its end
void command_ua(CommandContext& c);  // the report schedule list rebuilt

// Server controls (control_servers.cpp).
void command_a(CommandContext& c);   // the error flag reset
void command_d(CommandContext& c);   // delete server p1
void command_ra(CommandContext& c);  // p1 started as a file job, not awaited
void command_rb(CommandContext& c);  // the lines of p1 started as one macro, not awaited
void command_tf(CommandContext& c);  // offline by choice
void command_to(CommandContext& c);  // online
void command_un(CommandContext& c);  // the schedule statistics reset
void command_ye(CommandContext& c);  // the attention flag reset
void command_yg(CommandContext& c);  // script p2 run, its output mailed to p3

// Attention items (control_attention.cpp).
void command_pk(CommandContext& c);  // item p2 acknowledged by F6
void command_qf(CommandContext& c);  // the attention overview
void command_qg(CommandContext& c);  // the attention log

// The trace switch (control_tracing.cpp).
void command_ub(CommandContext& c);  // reset the trace file
void command_uc(CommandContext& c);  // trace status and size
void command_uf(CommandContext& c);  // tracing off
void command_uo(CommandContext& c);  // tracing on

}  // namespace qorv::core
