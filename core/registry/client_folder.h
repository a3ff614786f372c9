// The collector's client folder: dsm.sys with one stanza per server in use (rewritten when the
// registry changes), links to the installed client's files, the log folder and the option file.
#pragma once
#include <string>
#include <vector>

#include "core/records/server_record.h"
#include "core/registry/client_setup.h"

namespace qorv::core {

// The stanza of slot s in dsm.sys, given to the client as "-se=": "SLOT_" + s.
std::string stanza_name(int s);

// The whole dsm.sys for the servers in use. A value that cannot stand in an option line (an
// address or port with characters no address has) is left out and named in *problems.
std::string dsm_sys_text(const tservtable& servers, const ClientSetup& setup,
                         std::vector<std::string>* problems = nullptr);

// The stanza of slot s's console relay: "RELAY_" + s. It names the loopback address and the relay
// port on which the slot's console listens for its own console-mode client.
std::string relay_stanza_name(int s);
// Records slot s's relay port (0 drops the stanza; v6: the address ::1, else 127.0.0.1) and writes
// dsm.sys anew. False (traced) when the file could not be written.
bool set_relay_stanza(int s, int port, bool v6);
// The relay stanzas recorded now, in slot order, as write_client_stanzas appends them.
std::string relay_stanzas_text();

// Writes dsm.sys into the client folder (and into the external side's folder when that is
// another) from servarr() and client_setup(), the relay stanzas after the servers'; nothing when no client folder is known. False
// (traced) when the file could not be written.
bool write_client_stanzas();

// Makes the log folder and links every entry of the installed client's folder into the client
// folder (the client finds its message catalogues and programs through DSM_DIR), except the
// names the collector writes itself; links left from an earlier client folder are renewed.
// Returns the number of links made.
int link_client_files(const ClientSetup& setup);

// Delayed start: the option file in the external side's folder when it is missing, with the
// single line "* File created by Qorvane".
void create_option_file(const ClientSetup& setup);

}  // namespace qorv::core
