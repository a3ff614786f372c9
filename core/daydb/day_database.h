// The day-series database of one server slot (`tdatabase`): one record of 730 daily values and
// 73 ten-day means per key in the server folder's "qorv_data.da4", written in place record by record.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/daydb/day_records.h"
#include "core/daydb/db_file.h"
#include "core/daydb/key_list.h"
#include "core/daydb/key_records.h"

namespace qorv::core {

// The server name of a slot, empty when the slot has none. Called with no database lock held.
using ServerNameSource = std::function<std::string(int slot)>;
// The node names that a node selector picks on the database's server (the node list helper,
// without domains); used by getaverage for key prefixes beginning with "N".
using NodeListSource = std::function<std::vector<std::string>(const std::string& selector)>;

// Every operation takes the database's lock for its whole run, catches its own failures
// (traced with tag "118", and to the error log) and returns; nothing throws to the caller.
class tdatabase {
 public:
  // Create: an empty key list, not loaded, no file. `name` is the slot's server name (folder
  // and traces); when `names` is given, a load asks it for the slot's current name.
  tdatabase(int pid, std::string name, ServerNameSource names = {});
  ~tdatabase();  // destroy() unless done
  tdatabase(const tdatabase&) = delete;
  tdatabase& operator=(const tdatabase&) = delete;

  // Destroy: waits while another thread runs an operation (a load), then frees the key list and
  // closes the file. Every later call does nothing and reads zeros.
  void destroy();

  // Opens, converts or creates the file and reads all keys; false when it failed.
  bool load();
  // The same for a name given by the caller (the registry after a rename).
  bool load_named(const std::string& name);
  bool saveinfra();
  // Maintenance: rewrites the file with only the records in use, in key order.
  bool fix();

  int32_t getindex(std::string_view key);
  bool getrec(int64_t index, tdbrec& out);
  bool putrec(int64_t index, const tdbrec& dat);

  // The collection day: startupdate, one addvalue per value, endupdate. A second startupdate
  // while a day is open joins that day; the last endupdate closes it.
  void startupdate();
  void addvalue(std::string_view key, int32_t value);
  void endupdate();
  // Ends a collection cut short (a stop) without closing its day: the header keeps the closed
  // day, so the slot opens as a new day again at the next startupdate (here or after a start)
  // and the day is collected whole. A collection still joined to the day ends it the same way.
  void leaveupdate();
  // The newest closed day is yesterday and no collection has a day open: a collection now
  // would continue that day.
  bool has_yesterday();
  // Sets ring slot `item` (0..729) of the key's record; other slots are refused.
  void replacevalue(std::string_view key, int item, int32_t value);

  // "<n> entries changed", "No entries found" or "Both old and new must be specified".
  std::string renameentry(std::string_view oldname, std::string_view newname);
  void deleteentry(std::string_view key);
  // Recomputes the 73 means of a record for the current ring position.
  void calc_average(tdbrec& dbbuf);
  // Growth lines (row text): period pper in days (10..720), key prefix ppref, node selector psel.
  void getaverage(const std::string& psel, const std::string& pper, const std::string& ppref,
                  std::vector<std::string>& resstr, const NodeListSource& nodes = {});

  void getkeys(std::vector<std::string>& st, std::string_view keypref, bool extended);
  // The same keys with their records, for readers that read many keys' series in file order.
  void getkeyrecords(std::vector<std::pair<std::string, int32_t>>& st, std::string_view keypref);
  // The same into one buffer, which holds only them afterwards.
  void getkeyrecords(KeyRecords& st, std::string_view keypref);
  trec730 getfullrecord(std::string_view key);
  // The same into t, which keeps its room; record: where getkeyrecords listed the key, tried
  // before the index (-1: none). True when t held the ring's nextfree and dates already (a
  // reader of many keys then knows them unchanged without comparing them itself).
  bool getfullrecord(std::string_view key, int32_t record, trec730& t);
  trec730 getfullrecordindex(std::string_view pind);
  tdata730 getdatarecord(std::string_view key);
  tavgdat730 getavgrecord(std::string_view key);

  int myid() const { return myid_; }
  bool dbloaded() const { return loaded_.load(); }
  tdbinfra infra();
  size_t key_count();
  std::string name() const;
  // Number of collections that have opened the current day and not yet closed it.
  int open_days();

 private:
  // Calls f(key, record) for each key that begins with keypref, in the list's order.
  template <class F>
  void walk_keys(std::string_view keypref, F&& f);

  struct NewRecord {
    int32_t recno = -1;
    bool appended = false;  // numdb grew
  };

  std::optional<std::string> name_for_load() const;
  bool ready_locked(const std::optional<std::string>& name, const char* who);
  bool load_locked(const std::optional<std::string>& name);
  bool reload_refused_locked();
  void convert1to3_locked();
  void convert3to4_locked();
  void create_file_locked();
  void check_header_locked(int64_t file_size);
  void read_keys_locked();
  void forget_records_locked();
  bool saveinfra_locked();
  void write_header_locked();
  // Writes the record count, and the whole header when the file's may differ from memory.
  void write_count_locked();
  int32_t index_locked(std::string_view key) const;
  NewRecord addrecord_locked();
  void read_rec_locked(int64_t index, tdbrec& out);
  // The record's image in scratch_, or at out.
  void read_image_locked(int64_t index);
  void read_image_into_locked(int64_t index, uint8_t* out);
  void read_values_locked(int64_t index, tdata730& out);
  void write_rec_locked(int64_t index, const tdbrec& rec);
  void note_rec_locked(int64_t index, bool inuse, double lastuse);
  // Writes the zero of the day's slot into every record that no add of the day has written.
  void flush_cleared_slots_locked();
  // The open day's record writes: one for each run of consecutive records (below). An add works
  // on the record's image in the run (the run is written first when the record does not follow
  // it), or in scratch_ outside a day: a fresh one holds only its key, another is read.
  uint8_t* image_for_add_locked(int32_t recno, std::string_view fresh_key, bool fresh);
  // Writes the run unless the record continues it: the next record, or one a few records on
  // whose image the run's read holds (the records between are carried in the run as read).
  void run_for_locked(int32_t recno);
  // The run begun on a record of the file, or come to the end of what it read: that record and
  // some after it in one read into the run's room, where the day's adds to them work in place.
  void read_run_locked(int32_t recno);
  // The records from the run's end up to recno join the run as read, the day's 0 in them.
  void carry_to_locked(int32_t recno);
  // The image last begun in the run becomes its record.
  void queue_rec_locked(int32_t recno, const NewRecord& fresh, double today);
  void drop_unqueued_image_locked();
  void flush_pending_locked();
  void undo_pending_locked();
  // The open day given up: its writes go out, the header and the ring stay as closed.
  void leave_day_locked();
  // The room the day's growth left unused given back.
  void shrink_after_day_locked();
  bool pending_holds(int64_t index) const;
  void calc_average_locked(tdbrec& rec) const;
  void means_locked(const int32_t* values, int32_t* means) const;
  void add_in_image_locked(uint8_t* image, int32_t value, double today, bool fresh);
  std::string path_of(const char* file) const { return folder_ + file; }
  void tr(std::string_view text, bool alsoerror = false) const;
  void trexc(std::string_view word, const std::exception& e) const;

  const int myid_;
  ServerNameSource names_;
  mutable std::mutex name_mu_;
  std::string name_;              // written under mu_ and name_mu_, read under either
  bool destroy_started_ = false;  // guarded by name_mu_

  std::mutex mu_;  // the database's lock; everything below is guarded by it
  bool destroyed_ = false;
  std::atomic<bool> loaded_{false};  // dbloaded
  std::string folder_;
  DbFile st_;
  KeyList list_;
  tdbinfra infra_;
  // nextfree as the file holds it outside a collection: a continued day moves infra_.nextfree
  // back one slot until it ends, and a header written meanwhile must not.
  int32_t closed_nextfree_ = kNewFileNextFree;
  int day_open_ = 0;
  bool day_cut_ = false;  // a collection of the open day was cut short: it is not closed
  // Per record: in use and lastuse as the file holds them, and whether its value in the open
  // day's slot still reads as 0 without being written (a new day clears it once, at its end).
  std::vector<bool> inuse_;
  std::vector<double> lastuse_;
  std::vector<bool> cleared_;
  size_t cleared_count_ = 0;
  int cleared_slot_ = 0;
  bool header_written_ = false;  // the file's header is infra_ as write_header_locked writes it
  // While a day is open, the records its adds write one after another wait here and go out in
  // one write when the run breaks or fills, before anything else reads or writes the file, and at
  // the day's end; a write that fails undoes the run in memory as a failed single write would.
  struct PendingRec {
    int32_t recno = 0;
    bool appended = false;  // numdb grew for it
    bool reused = false;    // it was a free record
    bool was_cleared = false;
    bool old_inuse = false;
    double old_lastuse = 0;
    bool carried = false;  // no add of the day: written back as read
  };
  static constexpr size_t kPendingMax = 1024 * 1024 / kRecSize;  // 310 records, about 1 MB
  // Records between two adds that a run carries rather than break (each costs its bytes in the
  // run's write; a break costs a write, a read of the next run and the records' zeros later).
  static constexpr size_t kCarryMax = 16;
  static constexpr size_t kFirstRead = 32;  // records a run reads first (about 108 KB)
  std::unique_ptr<uint8_t[]> pend_;  // room for the images of a run, kRecSize each
  size_t pend_size_ = 0;
  std::vector<PendingRec> pend_recs_;
  // Records from the run's first that its read placed in pend_ as the file holds them; the ones
  // past the run's end are still as read (every other write of the file writes the run first).
  size_t pend_read_ = 0;
  platform::RecordImage scratch_{kRecSize};  // one record read at a time
  std::string ukey_;                         // an add's upper-cased key
  int32_t next_guess_ = 0;                   // the record after the last add's
};

// RAII form of one collection day: startupdate now, endupdate on every way out.
class CollectionDay {
 public:
  explicit CollectionDay(tdatabase& db) : db_(db) { db_.startupdate(); }
  ~CollectionDay() { db_.endupdate(); }
  CollectionDay(const CollectionDay&) = delete;
  CollectionDay& operator=(const CollectionDay&) = delete;

 private:
  tdatabase& db_;
};

}  // namespace qorv::core
