// The result-file and macro-file slots of the command channel: 100 busy flags each and the
// rotating start of the macro search, all under one lock.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

constexpr int kChannelSlots = 100;

// env().datapath + "bat.result" + n and + "macro.mac" + n (file system names).
std::string result_file_name(int n);
std::string macro_file_name(int n);

// Takes the first free result slot whose file is absent or could be deleted (else traces
// src + " Submit session could not be deleted : " + n and goes on); -1 when none is free.
int take_result_slot(std::string_view src);
void release_result_slot(int n);

// Takes a macro slot: `macrostart` above 80 becomes 0, then slots macrostart..99 are searched
// (no wrap-around) for a free one whose file is absent or could be deleted (else traces
// src + " " + who + " session could not be deleted : " + n); taking one adds one to
// macrostart. -1 when none is free.
int take_macro_slot(std::string_view src, std::string_view who);
void release_macro_slot(int n);

// All slots free and macrostart 0 (at start).
void reset_channel_slots();
int macrostart();
void set_macrostart(int v);
bool result_slot_busy(int n);
bool macro_slot_busy(int n);

}  // namespace qorv::core
