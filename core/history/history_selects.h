// The selects and commands of the daily history run, one constant per text, by step and level
// variant; what each step does with the rows is in history_steps.cpp.
#pragma once
#include <string>
#include <string_view>

#include "platform/tdatetime.h"

namespace qorv::core::history_sql {

// 10: database use (old database 300..599, DB2 database 610..990).
inline constexpr const char* kDbOld = "select capacity_mb,pct_utilized from db";
// Column 0 means something else here than in the older text. That one gives capacity and percent,
// so 1000 MB at 40 percent stands for 400 MB used, while this one gives the 400 directly.
inline constexpr const char* kDbNew = "select used_db_space_mb from db";

// 20..23: licensed occupancy (300..599, 610..620, 630..712, 713..999).
inline constexpr const char* kOccLic20 =
    "select sum(occupancy.logical_mb)/1024 from occupancy where occupancy.node_name is not null and "
    "occupancy.filespace_name is not null and occupancy.stgpool_name in ( select stgpools.stgpool_name from "
    "stgpools where occupancy.stgpool_name=stgpools.stgpool_name and stgpools.pooltype='PRIMARY') and "
    "occupancy.filespace_name not in ('DocAve', 'ADSM.SERVER', '') and occupancy.filespace_id in (select "
    "filespaces.filespace_id from filespaces where filespaces.node_name=occupancy.node_name and "
    "filespaces.filespace_id=occupancy.filespace_id and (filespaces.filespace_type not in ('API:TSM HSM Client "
    "for Windows','API:FastBack')))";
// Only pools of type PRIMARY count, so data that also lies in a copy pool is not added twice.
// Megabytes are divided by 1024, so 2048 comes back as 2. A sum over no matching rows is one row
// holding null, not an empty answer.
inline constexpr const char* kOccLic21 =
    "select sum(o.logical_mb)/1024 from occupancy o where o.node_name is not null and o.filespace_name is not "
    "null and o.stgpool_name in ( select s.stgpool_name from stgpools s where o.stgpool_name=s.stgpool_name and "
    "s.pooltype='PRIMARY') and o.filespace_name not in ('DocAve', 'ADSM.SERVER','') and o.filespace_id in "
    "(select f.filespace_id from filespaces f where f.filespace_id=o.filespace_id and (f.filespace_type not in "
    "('API:TSM HSM Client for Windows','API:FastBack')))";
// As the text before it, but nodes that receive replicated data are left out, so occupancy held
// here as another server's replica does not count. A node whose repl_mode is null does not pass
// "not in" either.
inline constexpr const char* kOccLic22 =
    "select sum(o.logical_mb)/1024 from occupancy o where o.node_name is not null and o.filespace_name is not "
    "null and o.stgpool_name in ( select s.stgpool_name from stgpools s where o.stgpool_name=s.stgpool_name and "
    "s.pooltype='PRIMARY') and o.filespace_name not in ('DocAve','ADSM.SERVER','') and o.filespace_id in "
    "(select f.filespace_id from filespaces f where f.filespace_id=o.filespace_id and (f.filespace_type not in "
    "('API:TSM HSM Client for Windows','API:FastBack'))) and o.node_name in (select node_name from nodes where "
    "repl_mode not in ('RECEIVE','SYNCRECEIVE'))";
// The server has already done the sum, and integer() cuts the fraction: 1.9 becomes 1. The column
// is named for terabytes, while the other three texts divide megabytes by 1024, so the results
// must not be compared without converting.
inline constexpr const char* kOccLic23 = "select integer(totalsurocc_tb) from status";
// 30: front-end capacity (713..999).
inline constexpr const char* kFrontEnd = "select integer(frontend_cap) from status";

// 100: occupancy per node (below 600 without reporting_mb).
inline constexpr const char* kNodeOccOld =
    "select sum(logical_mb),sum(num_files),node_name,sum(physical_mb),sum(logical_mb) from occupancy where "
    "node_name<>'' group by node_name";
// Both variants keep five columns in the same order, which is why the older one selects logical_mb
// twice: the last place is filled at either level. Moving a column here means moving it there and
// in the reader.
inline constexpr const char* kNodeOccNew =
    "select sum(logical_mb),sum(num_files),node_name,sum(physical_mb),sum(reporting_mb) from occupancy where "
    "node_name<>'' group by node_name";
// 130: per node and data type (above 629 reporting_mb).
inline constexpr const char* kTypeOccOld =
    "select node_name,type,sum(logical_mb) from occupancy where node_name<>'' group by node_name,type";
// A node comes back once per type, so its rows must be told apart by column 1. The test expects
// them under the prefixes NBKUPOCC_, NARCHOCC_ and NSPMGOCC_.
inline constexpr const char* kTypeOccNew =
    "select node_name,type,sum(reporting_mb) from occupancy where node_name<>'' group by node_name,type";
// 150: per node and pool.
inline constexpr const char* kPoolOccOld =
    "select node_name,stgpool_name,sum(logical_mb) from occupancy where node_name<>'' group by "
    "node_name,stgpool_name";
// One row per pair of node and pool: a node with data in three pools gives three rows, and its
// whole occupancy is their sum.
inline constexpr const char* kPoolOccNew =
    "select node_name,stgpool_name,sum(reporting_mb) from occupancy where node_name<>'' group by "
    "node_name,stgpool_name";

// 200, 300: archives and backups of yesterday per entity.
inline constexpr const char* kArchive =
    "select entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary where "
    "activity='ARCHIVE' and date(end_time)=date(current_timestamp-1 day) group by entity";
// The affected objects come second, so bytes, minutes and hours sit one column further right than
// in the archive select. minute() gives only the minutes part, so sessions of 1 h 50 and 0 h 20
// sum to 70 minutes and 1 hour, together 130 minutes. The end time decides the day: a backup begun
// before midnight counts for the day it ended.
inline constexpr const char* kBackup =
    "select entity,sum(affected),sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from "
    "summary where activity='BACKUP' and date(end_time)=date(current_timestamp-1 day) group by entity";
// 400, 425: transfer rate and data reduction messages of yesterday.
inline constexpr const char* kRateMessages =
    "select nodename,message from actlog where msgno=4966 and date(date_time)=date(current_timestamp-1 day) order "
    "by nodename";
// The figures exist only inside the message text, so the reader has to parse them out. The order
// by nodename keeps the messages of one node together.
inline constexpr const char* kReductionMessages =
    "select nodename,message from actlog where msgno=4981 and date(date_time)=date(current_timestamp-1 day) order "
    "by nodename";
// 450: NAS backups.
inline constexpr const char* kNasBackup =
    "select entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary where "
    "((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%')) and "
    "date(end_time)=date(current_timestamp-1 day) group by entity";
// 460, 470: virtual machines.
inline constexpr const char* kVmBackup =
    "select sub_entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from "
    "summary_extended where (activity_details='VMware' or activity_details like '%Hyper%') and "
    "date(end_time)=date(current_timestamp-1 day) and upper(sub_entity)<>'AGGREGATE' group by sub_entity";
// The join needs the node name as well as the file space name, because two nodes may own file
// spaces of the same name and their rows would otherwise multiply. The group then sums a name over
// its nodes and pools.
inline constexpr const char* kVmOcc =
    "select f.filespace_name,sum(o.physical_mb),sum(o.logical_mb),sum(o.reporting_mb) from filespaces f,occupancy "
    "o where f.filespace_type='API:TSMVM' and f.filespace_name=o.filespace_name and f.node_name=o.node_name group "
    "by f.filespace_name";

// 500, 510: pools.
inline constexpr const char* kPools = "select est_capacity_mb,pct_utilized,stgpool_name from stgpools";
// A pool without deduplication gives no row at all, rather than a row with zero saved.
inline constexpr const char* kDedupPools = "select stgpool_name,space_saved_mb from stgpools where deduplicate='YES'";
// 520, 530: domains (above 599 with reporting_mb).
inline constexpr const char* kDomainOccNew =
    "select sum(logical_mb),sum(cast(num_files as bigint)),domain_name,sum(reporting_mb) from occupancy oc, nodes "
    "nd where nd.node_name=oc.node_name and oc.node_name<>'' group by domain_name";
// The newer text casts num_files to bigint so that a domain's sum can pass 2,147,483,647; this one
// sums the column in its own type. The column order is the same, with logical_mb repeated in the
// last place.
inline constexpr const char* kDomainOccOld =
    "select sum(logical_mb),sum(num_files),domain_name,sum(logical_mb) from occupancy oc, nodes nd where "
    "nd.node_name=oc.node_name and oc.node_name<>'' group by domain_name";
// Joining entity to node_name drops summary rows whose entity is not a node, such as a storage
// pool. A domain can return several rows, one per activity, and column 1 decides which of DOBAMB_,
// DOARMB_ and DONASMB_ the bytes belong to.
inline constexpr const char* kDomainTransfer =
    "select sum(bytes),activity,domain_name from summary su,nodes nd where entity=node_name and "
    "(activity='BACKUP' or activity='ARCHIVE' or upper(activity) like 'NAS BACKUP%') and "
    "date(end_time)=date(current_timestamp-1 day) group by domain_name,activity";

// 600, 800, 900, 925: volumes, nodes, file spaces.
inline constexpr const char* kVolumes = "select count(*),stgpool_name from volumes group by stgpool_name";
// A count without grouping answers with one row even when no node matches, so zero is a real value
// here.
inline constexpr const char* kNodeCount = "select count(*) from nodes where nodetype='CLIENT'";
// There is one row per file space and no name in it, so only figures for the whole server can be
// built from the answer. File spaces whose type begins with API are left out, and so are those
// with a null type.
inline constexpr const char* kFilespaceUse =
    "select capacity,pct_util from filespaces where not filespace_type like 'API%'";
// The pool is not in the grouping, so a file space spread over several pools comes back as one row
// per type.
inline constexpr const char* kFilespaceOccNew =
    "select node_name,type,filespace_name,sum(num_files),sum(reporting_mb) from occupancy  where node_name<>'' "
    "group by node_name,type,filespace_name";
// Same five columns as the newer text, with logical_mb in the place of reporting_mb, so a reader
// by position fits both.
inline constexpr const char* kFilespaceOccOld =
    "select node_name,type,filespace_name,sum(num_files),sum(logical_mb) from occupancy where node_name<>'' group "
    "by node_name,type,filespace_name";

// 1000: the administrative command of yesterday's client events.
inline constexpr const char* kEvents = "q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59";
// 1100: yesterday's events per schedule (the day spliced in by schedule_events()).
std::string schedule_events(platform::TDateTime now);

// 1200..1230: server processes. The hour sum (last column) makes the elapsed minutes whole, as
// in the client steps: without it a process of 2 h 10 min would count 10 minutes.
inline constexpr const char* kReclamation =
    "select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) "
    "from summary where activity='RECLAMATION' and date(end_time)=date(current_timestamp-1 day) group by "
    "activity,entity";
// The equality test in the plain reclamation select does not match this activity, so the two
// answers do not overlap. Without a wildcard, "like" matches the exact text only.
inline constexpr const char* kOffsiteReclamation =
    "select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) "
    "from summary where activity like 'OFFSITE RECLAMATION' and date(end_time)=date(current_timestamp-1 day) group "
    "by activity,entity";
// The six columns are laid out as in the reclamation selects. The elapsed minutes are column 4
// plus 60 times column 5: 10 and 2 make 130.
inline constexpr const char* kMigration =
    "select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) "
    "from summary where activity='MIGRATION' and date(end_time)=date(current_timestamp-1 day) group by "
    "activity,entity";
inline constexpr const char* kPoolBackup =
    "select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) "
    "from summary where activity='STGPOOL BACKUP' and date(end_time)=date(current_timestamp-1 day) group by "
    "activity,entity";
// The keys for these rows begin with "P_PROTECT STGPOOL#" and not with the activity's own text, so
// a key cannot be found by searching for the activity.
inline constexpr const char* kPoolProtection =
    "select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) "
    "from summary where activity='STGPOOL PROTECTION' and date(end_time)=date(current_timestamp-1 day) group by "
    "activity,entity";
// Rows that name an entity are left out. With no entity column, bytes are in column 1, not column
// 2 as in the selects above.
inline constexpr const char* kExpiration =
    "select activity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from "
    "summary where activity='EXPIRATION' and date(end_time)=date(current_timestamp-1 day) and entity is null group "
    "by activity";
// Takes rows with a process number and no communication method. Activities that have their own
// select above are not excluded, so migration or expiration can appear in this answer again.
inline constexpr const char* kOtherProcesses =
    "select activity,sum(bytes),sum(affected),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from "
    "summary where number>0 and commmeth is null and date(end_time)=date(current_timestamp-1 day) and activity not "
    "like 'PROCESS%' group by activity";

// 1300..1475: libraries.
inline constexpr const char* kMountTime =
    "select sum(minute(end_time-start_time)),library_name,sum(hour(end_time-start_time)) from summary where "
    "activity='TAPE MOUNT' and date(end_time)=date(current_timestamp-1 day) group by library_name";
// The drives of one library (the name quoted as an SQL literal).
std::string library_drives(std::string_view library);
inline constexpr const char* kMounts =
    "select count(*),library_name from summary where activity='TAPE MOUNT' and date(end_time)=date(current_timestamp-1 "
    "day) group by library_name";
// A library that has run out of scratch volumes gives no row, so a zero cannot be read from the
// answer.
inline constexpr const char* kScratch =
    "select count(*),library_name from libvolumes where status like 'Scratch%' group by library_name";
// Grouping by last_use splits a library over several rows, which lets database backup volumes be
// counted apart. The test expects both counts in one value, the others times 65536 plus the
// database backups: 40 and 3 give 2621443.
inline constexpr const char* kPrivate =
    "select count(*),library_name,last_use from libvolumes where status='Private' group by library_name,last_use";

// 1500: the day's totals per activity ("%%" as the select has always been sent).
inline constexpr const char* kTotals =
    "select activity,sum(bytes) from summary where date(end_time)=date(current_timestamp-1 day) and ((activity in "
    "('BACKUP','ARCHIVE','RESTORE','RETRIEVE','HSM-MIGRATE','RECALL')) or (upper(activity) like 'NAS%%')) group by "
    "activity";

}  // namespace qorv::core::history_sql
