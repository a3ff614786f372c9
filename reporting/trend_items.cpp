// The rows of the trend report item table.
#include "reporting/trend_items.h"

#include "reporting/report_job.h"

namespace qorv::reporting {

// clang-format off
const std::array<RepItem, kRepItems> reptab = {{
    {"Total log. ISP space used (GB)", "Total log. ISP space used (GB)", "n_total", "2", "0", "T", "0"},  // 0
    {"Space used (GB)", "Space used (GB)", "s_", "2", "1", "S", "3"},  // 1
    {"Total number of volumes used", "Total number of volumes used", "v_total", "2", "1", "T", "0"},  // 2
    {"Volumes used", "Volumes used", "v_", "2", "1", "S", "3"},  // 3
    {"Database usage (GB)", "Database usage (MB)", "d_dbusage", "1", "0", "T", "0"},  // 4
    {"Number of nodes", "Number of nodes", "d_nodecount", "2", "0", "T", "0"},  // 5
    {"Total node disk capacity (GB)", "Total node disk capacity (GB)", "d_nodecap", "2", "0", "T", "0"},  // 6
    {"Total node disk in use (GB)", "Total node disk in use (GB)", "d_nodeuse", "2", "0", "T", "0"},  // 7
    {"Total logical ISP space used (GB)", "Total ISP space used (logical GB)", "n_", "2", "0", "N", "2"},  // 8
    {"Daily archive amount (GB)", "Daily archive amount (MB)", "narch_", "1", "0", "N", "2"},  // 9
    {"Daily backup amount (GB)", "Daily backup amount (MB)", "n4961_", "1", "0", "N", "2"},  // 10
    {"Daily number of files", "Daily number of files", "n4954_", "2", "0", "N", "2"},  // 11
    {"Network transfer rate (KB/sec)", "Network transfer rate (KB/sec)", "n4966_", "2", "0", "N", "2"},  // 12
    {"Daily backup elapse time (minutes)", "Daily backup elapse time (minutes)", "n4964_", "2", "1", "N", "2"},  // 13
    {"Total schedule success rate", "Total schedule success rate", "ev_total", "2", "1", "T", "0"},  // 14
    {"Success rate (%)", "Success rate (%)", "ev_", "2", "1", "E", "4"},  // 15
    {"Total daily backup amount (GB)", "Total daily backup amount (MB)", "t_backup", "1", "1", "T", "0"},  // 16
    {"Total daily archive amount (GB)", "Total daily archive amount (MB)", "t_archive", "1", "1", "T", "0"},  // 17
    {"Total daily restore amount (GB)", "Total daily restore amount (MB)", "t_restore", "1", "1", "T", "0"},  // 18
    {"Daily utilization (%)", "Daily utilization (%)", "libtime_", "2", "1", "L", "1"},  // 19
    {"Daily number of mounts", "Daily number of mounts", "libmounts_", "2", "1", "L", "1"},  // 20
    {"Total daily retrieve amount (GB)", "Total daily retrieve amount (MB)", "t_retrieve", "1", "1", "T", "0"},  // 21
    {"Total daily HSM migrate amount (GB)", "Total daily HSM migrate amount (MB)", "t_hsmmigr", "1", "1", "T", "0"},  // 22
    {"Total daily HSM recall amount (GB)", "Total daily HSM recall amount (MB)", "t_hsmrecall", "1", "1", "T", "0"},  // 23
    {"Daily data amount moved (GB)", "Daily data amount moved (MB)", "p_", "1", "1", "P", "5"},  // 24
    {"Number of scratch volumes", "Number of scratch volumes", "libscratch_", "2", "1", "L", "1"},  // 25
    {"Directory space available (GB)", "Directory space available (GB)", "dspavail_", "2", "1", "F", "6"},  // 26
    {"Directory space free (GB)", "Directory space free (GB)", "dspfree_", "2", "1", "F", "6"},  // 27
    {"Directory space used (%)", "Directory space used (%)", "dspused_", "2", "1", "F", "6"},  // 28
    {"Daily files affected", "Daily files affected", "pf_", "2", "1", "P", "5"},  // 29
    {"Stored backup files per filespace", "Stored backup files", "fbf_", "2", "1", "C", "2"},  // 30
    {"Backed up occupancy per filespace (GB)", "Backed up occupancy (GB)", "fbd_", "2", "1", "C", "2"},  // 31
    {"Stored archive files per filespace", "Stored archive files", "faf_", "2", "1", "C", "2"},  // 32
    {"Archived occupancy per filespace (GB)", "Archived occupancy (GB)", "fad_", "2", "1", "C", "2"},  // 33
    {"Number of volumes checked out", "Number of volumes checked out", "vach_", "2", "1", "V", "7"},  // 34
    {"Number of volumes in vault", "Number of volumes in vault", "vaco_", "2", "1", "V", "7"},  // 35
    {"Log. occupancy per domain (GB)", "Log. occupancy (GB)", "dooccgb_", "2", "1", "D", "8"},  // 36
    {"Stored files per domain", "Stored files", "dooccfi_", "2", "1", "D", "8"},  // 37
    {"Daily backup amount(GB)", "Daily backup amount (MB)", "dobamb_", "1", "1", "D", "8"},  // 38
    {"Daily archive amount(GB)", "Daily archive amount (MB)", "doarmb_", "1", "1", "D", "8"},  // 39
    {"Daily NAS backup amount(GB)", "Daily NAS backup amount (MB)", "donasmb_", "1", "1", "D", "8"},  // 40
    {"Total files stored", "Total files stored", "nf_total", "2", "0", "T", "0"},  // 41
    {"Number of stored files", "Number of stored files", "nf_", "2", "0", "N", "2"},  // 42
    {"Client side dedup reduction (%)", "Client side dedup reduction (%)", "n4981_", "2", "1", "N", "2"},  // 43
    {"Space saved by deduplication (GB)", "Space saved by deduplication (GB)", "sd_", "2", "1", "S", "3"},  // 44
    {"Daily archive elapse time (minutes)", "Daily archive elapse time (minutes)", "narche_", "2", "0", "N", "2"},  // 45
    {"Total physical ISP space used (GB)", "Total ISP space used (physical GB)", "np_", "2", "0", "N", "2"},  // 46
    {"Total reporting ISP space used (GB)", "Total ISP space used (reporting GB)", "nr_", "2", "0", "N", "2"},  // 47
    {"Total daily NAS backup (GB)", "Total daily NAS backup (MB)", "t_nasbackup", "1", "1", "T", "0"},  // 48
    {"Total phy. ISP space used (GB)", "Total phy. ISP space used (GB)", "np_total", "2", "0", "T", "0"},  // 49
    {"Total rep. ISP space used (GB)", "Total rep. ISP space used (GB)", "nr_total", "2", "0", "T", "0"},  // 50
    {"Rep. occupancy per domain (GB)", "Rep. occupancy (GB)", "dooccrepgb_", "2", "1", "D", "8"},  // 51
    {"Max. daily log usage (GB)", "Max. daily log usage (MB)", "d_logusage", "1", "0", "T", "0"},  // 52
    {"Max. daily archive log FS usage (GB)", "Max. daily archive log FS usage (MB)", "d_archusage", "1", "0", "T", "0"},  // 53
    {"Pct. Utilized", "Pct. Utilized", "su_", "2", "1", "S", "3"},  // 54
    {"", "", "", "", "1", "X", "99"},  // 55
}};
// clang-format on

std::optional<int> rep_item_row(std::string_view entry) {
  // job_number turns the entry into a number, and that number is used directly as the row's
  // position in reptab; the titles and short keys such as n_total play no part in the lookup. For
  // example, an entry that yields 4 stands for the row "Database usage (GB)", and one that yields
  // 41 for "Total files stored". Which spellings count as a number is decided by job_number, so a
  // change there also changes which entries are accepted here.
  const auto n = job_number(entry);
  // The order of the tests matters: n must be known to hold a value before *n is read. The - 1
  // shuts out the last row, which has empty titles and the type X and stands for no item. With the
  // 56 rows listed above, 0 to 54 are accepted: 54 gives "Pct. Utilized", while 55 and -1 give
  // nullopt. The size is cast to int so that the comparison stays signed.
  if (!n || *n < 0 || *n >= static_cast<int>(kRepItems) - 1) return std::nullopt;
  // The result is an index and not a copy of the row, and it is in range for reptab without a
  // further check. Since an entry names its row by position, the order of the table is part of its
  // meaning: a row put in at 5 would make an entry of 5 stand for something other than "Number of
  // nodes" and shift all rows after it. A new item therefore belongs just before the closing row;
  // kRepItems must grow with it, and the limit above then follows by itself.
  return *n;
}

}  // namespace qorv::reporting
