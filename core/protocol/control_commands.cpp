// The control family of command rows: settings and lists, text files, server and collector
// controls, the script-output mail. The table below shows, per letter, what is served and where.
//
// Letter  Served by (family file core/protocol/<family>_commands.cpp)
// ------  ----------------------------------------------------------------------------------------
//   A     control (error flag reset)
//   B     control (the customer filter stored; the consoles' lookup tables reloaded)
//   C     tsm
//   D     control (delete a server)
//   E     control (the customer message filter's text)
//   F     tsm
//   G     no such command
//   H     db (A growth lines, B storage accounting)
//   I     no such command
//   J, K  control (the backup-set node list: read, replace)
//   L     control (the 31 server names)
//   M     tsm
//   N     collector (A, B; other sub-letters give empty rows)
//   O     control A B C D F G (report schedule) K L X Y Z; node E H I J P U; vault R S (vault
//         files, vault log), T (off-site vendor list); support Q (deploy folder)
//   P     control A B C D E F (trend job) G H M (analysis job) X Y (B, D, H: the consoles' lookup
//         tables reloaded), K (attention item acknowledged); node N; vault L (vault files)
//   Q     control B C, F G (attention overview and log); tsm D (and "OK" for sub-letters without a
//         row); node E L; console H J N (process and mount lists); vault K (vault jobs);
//         backup_set A M (volume statistics); support I (client packages, p2 upper case only)
//   R     control (A, B: TSM commands started without waiting)
//   S     tsm
//   T     control F O (offline, online); collector B; vault A C (off-site vendor list)
//   U     control A (report schedule rebuilt), B C F O (trace), N (statistics), Q S W (daily
//         report queue); collector E M R T; db I K U; vault D (library sync), G H (connection
//         tests); backup_set V (global volume statistics sum); support L P (support data)
//   V     vault A B C J K L R (off-site volumes, jobs, vault lists), D M N O P Q S T U X (slot
//         tables), W Y Z (vault jobs), E F G H I (vault reports, prints), V (recovery plan)
//   W     backup_set A B C D T (backup-set status, runs, stop)
//   X     download (Z/B the support record, Z/D the attention check table, Z/G Z/L the vault
//         trace and lists); console J K V Q Y (message store batches); vault L R U (vault
//         records, status, control); backup_set M (backup-set record)
//   Y     control B I (deletes), E (attention flag), G (script-output mail); node C; db F;
//         collector H; vault A (whether a vault is in use); backup_set D (volume statistics);
//         support J K L (client packages)
//
// A letter or sub-letter that no family serves is answered "OK" (an unknown letter traced as such).
#include "core/protocol/command_families.h"
#include "core/protocol/control_handlers.h"

namespace qorv::core {

namespace {

using enum ReplyKind;
constexpr SubField P1 = SubField::P1;
constexpr SubField P2 = SubField::P2;
constexpr AuditServer Slot = AuditServer::SlotName;

// clang-format off
constexpr CommandRow kRows[] = {
  // Server controls.
  {.letter = 'A', .reply = Ok, .needs_server = true, .audit = audit_text("Error message flag reset", AuditServer::F1), .handler = command_a},
  {.letter = 'D', .reply = Ok, .audit = audit_text("ISP server deleted", AuditServer::P1), .handler = command_d},
  {.letter = 'T', .sub = 'F', .subfield = P1, .reply = Ok, .needs_server = true, .audit = audit_text("Server is set offline manually", Slot), .handler = command_tf},
  {.letter = 'T', .sub = 'O', .subfield = P1, .reply = Ok, .needs_server = true, .audit = audit_text("Server is set online manually", Slot), .handler = command_to},
  {.letter = 'U', .sub = 'N', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_un},
  {.letter = 'Y', .sub = 'E', .subfield = P1, .reply = Ok, .needs_server = true, .audit = audit_text("Attention signal reset", AuditServer::F1), .handler = command_ye},
  // TSM commands started without waiting; the sub-letter is p2, the command p1.
  {.letter = 'R', .sub = 'A', .subfield = P2, .reply = Ok, .needs_server = true, .audit = audit_param(1), .handler = command_ra},
  {.letter = 'R', .sub = 'B', .subfield = P2, .reply = Ok, .needs_server = true, .handler = command_rb},
  {.letter = 'Y', .sub = 'G', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_yg},

  // Lists and texts of the data path (D) and the server folders (S, V).
  {.letter = 'B', .reply = Ok, .handler = command_b},
  {.letter = 'E', .reply = Text, .handler = command_e},
  {.letter = 'J', .reply = Text, .needs_server = true, .handler = command_j},
  {.letter = 'K', .reply = Ok, .needs_server = true, .handler = command_k},
  {.letter = 'L', .reply = Text, .handler = command_l},
  {.letter = 'O', .sub = 'A', .subfield = P1, .reply = Text, .needs_server = true, .handler = command_oa},
  {.letter = 'O', .sub = 'B', .subfield = P1, .reply = Text, .access = Access::Customer, .handler = command_ob},
  {.letter = 'O', .sub = 'C', .subfield = P1, .reply = Text, .needs_server = true, .handler = command_oc},
  {.letter = 'O', .sub = 'D', .subfield = P1, .reply = Text, .needs_server = true, .handler = command_od},
  {.letter = 'O', .sub = 'F', .subfield = P1, .reply = Text, .handler = command_of},
  {.letter = 'O', .sub = 'K', .subfield = P1, .reply = Text, .handler = command_ok},
  {.letter = 'O', .sub = 'L', .subfield = P1, .reply = Text, .handler = command_ol},
  {.letter = 'O', .sub = 'X', .subfield = P1, .reply = Text, .handler = command_ox},
  {.letter = 'O', .sub = 'Y', .subfield = P1, .reply = Text, .needs_server = true, .handler = command_oy},
  {.letter = 'O', .sub = 'Z', .subfield = P1, .reply = Text, .needs_server = true, .handler = command_oz},
  {.letter = 'P', .sub = 'A', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_pa},
  // The customer account list holds the customers' passwords: the trace shows lengths only.
  {.letter = 'P', .sub = 'B', .subfield = P1, .reply = Ok, .trace = TraceParams::Lengths, .handler = command_pb},
  {.letter = 'P', .sub = 'C', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_pc},
  {.letter = 'P', .sub = 'D', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_pd},
  {.letter = 'P', .sub = 'E', .subfield = P1, .reply = Ok, .handler = command_pe},
  {.letter = 'P', .sub = 'G', .subfield = P1, .reply = Ok, .handler = command_pg},
  {.letter = 'P', .sub = 'H', .subfield = P1, .reply = Ok, .handler = command_ph},
  {.letter = 'P', .sub = 'X', .subfield = P1, .reply = Ok, .handler = command_pe},
  {.letter = 'P', .sub = 'Y', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_py},
  {.letter = 'Q', .sub = 'B', .subfield = P1, .reply = Rows, .handler = command_qb},
  {.letter = 'Q', .sub = 'C', .subfield = P1, .reply = Rows, .handler = command_qc},

  // Attention items.
  {.letter = 'P', .sub = 'K', .subfield = P1, .reply = Ok, .handler = command_pk},
  {.letter = 'Q', .sub = 'F', .subfield = P1, .reply = Rows, .handler = command_qf},
  {.letter = 'Q', .sub = 'G', .subfield = P1, .reply = Rows, .handler = command_qg},
  {.letter = 'Y', .sub = 'B', .subfield = P1, .reply = Ok, .handler = command_yb},
  {.letter = 'Y', .sub = 'I', .subfield = P1, .reply = Ok, .handler = command_yi},

  // The trace switch.
  {.letter = 'U', .sub = 'B', .subfield = P1, .reply = Ok, .handler = command_ub},
  {.letter = 'U', .sub = 'C', .subfield = P1, .reply = Text, .handler = command_uc},
  {.letter = 'U', .sub = 'F', .subfield = P1, .reply = Ok, .handler = command_uf},
  {.letter = 'U', .sub = 'O', .subfield = P1, .reply = Ok, .handler = command_uo},

  // Report jobs: the schedule list, a trend job run at once, the list rebuilt.
  {.letter = 'O', .sub = 'G', .subfield = P1, .reply = Text, .handler = command_og},
  {.letter = 'P', .sub = 'F', .subfield = P1, .reply = Ok, .handler = command_pf},
  {.letter = 'P', .sub = 'M', .subfield = P1, .reply = Ok, .handler = command_pm},
  {.letter = 'U', .sub = 'A', .subfield = P1, .reply = Ok, .handler = command_ua},

  // The daily-report queue.
  {.letter = 'U', .sub = 'Q', .subfield = P1, .reply = Ok, .handler = command_uq},
  {.letter = 'U', .sub = 'S', .subfield = P1, .reply = Ok, .needs_server = true, .handler = command_us},
  {.letter = 'U', .sub = 'W', .subfield = P1, .reply = Ok, .handler = command_uw},
};
// clang-format on

}  // namespace

std::span<const CommandRow> control_rows() { return kRows; }

}  // namespace qorv::core
