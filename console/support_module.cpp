// The support module. The record and the thread's state are guarded by one lock; the thread
// holds the module, so a stop that cannot await a long closing never frees what it still uses.
#include "console/support_module.h"

#include <chrono>
#include <thread>

#include "core/base/service_env.h"
#include "core/channel/command_channel.h"
#include "core/channel/command_line.h"
#include "core/log/trace.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/settings_record.h"
#include "core/registry/server_registry.h"
#include "core/text/grid_pool.h"
#include "core/text/row_text.h"
#include "core/wire/wire_format.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/process/process_runner.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

namespace {

// Put in front of the traced client call and handed on with the queries and commands.
constexpr const char* kSrc = "105";
// One minute as a fraction of a day, the unit of TDateTime. It is 1/1440 cut to seven places, so
// long collections end slightly early: 600 minutes give 0.41664 days, about 2.3 seconds short.
constexpr double kMinuteDays = 0.0006944;
constexpr const char* kRule = "+--------------------------------+";

// Used by a module that was given no channel of its own, and shared by all such modules.
SupportChannel& real_channel() {
  static SupportChannel c;
  return c;
}

// The data path is joined without a separator, so it must end with a slash.
std::string support_folder() { return core::env().datapath + "tsmsupport/"; }

// The last line gets its CR LF too, and an empty list gives an empty text.
std::string crlf_join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A failed write is only traced, so the closing goes on to the next file and still clears the
// record. Mode 0600 lets only the service's own user read the files.
void write_result(const std::string& path, const std::vector<std::string>& lines) {
  std::string err;
  if (!platform::save_file_atomic(path, crlf_join(lines), &err, 0600))
    core::trace("Actual_stop_instrumentation cannot write " + path + " : " + err, true);
}

// A base that names files of the support folder only: a plain name, no path.
bool plain_base(const std::string& base) {
  if (base.empty() || base.size() > 200 || base == "." || base == "..") return false;
  // Read as unsigned, so that bytes from 0x80 up are not negative and taken for control
  // characters.
  for (unsigned char c : base)
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) return false;
  // Two dots in a row are refused anywhere, so "a..b" fails although it holds no slash.
  return base.find("..") == std::string::npos;
}

}  // namespace

// Starts the administrative client and does not wait for it. True means that the process was
// launched, not that the command succeeded. On false, err holds the reason.
bool SupportChannel::start_client(int slot, const tsupportrec& rec, const std::string& cmd,
                                  const std::string& out_file, std::string* err) {
  core::ClientInvocation inv = core::client_invocation(slot);
  if (!inv.configured) {
    *err = "no administrative client : " + inv.reason;
    return false;
  }
  // Tested before the call is built, since the administrator, the password and the command all
  // become part of it.
  if (!core::call_arguments_ok(rec.admin, rec.password, cmd, err)) return false;
  core::CallRequest rq;
  rq.user = rec.admin;
  rq.pass = rec.password;
  rq.cmd = cmd;
  rq.out_file = out_file;
  // Without an output file the command runs as a batch call ("inst begin"), with one as a file
  // call ("inst end").
  core::ClientCall call = core::build_client_call(inv, out_file.empty() ? core::CallKind::Batch : core::CallKind::File, rq);
  // The trace takes the form made for showing and not the arguments, because the request carries
  // the password.
  core::trace(std::string(kSrc) + " support client : " + call.shown);
  platform::ProcessSpec launch;
  launch.argv = std::move(call.argv);
  launch.env = inv.env;
  launch.working_dir = inv.working_dir;
  return platform::process_runner().spawn_detached(launch, nullptr, err) >= 0;
}

int SupportChannel::localquery(int slot, std::string_view sql, core::WorkTable& grid) {
  return core::localquery(kSrc, slot, sql, grid);
}

int SupportChannel::submitfilejob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                                  std::vector<std::string>& res) {
  return core::submitfilejob(kSrc, slot, cmd, user, pass, res, false, 0);
}

bool SupportChannel::send_mail(const core::MailMessage& msg, std::string* err) {
  core::SmtpClient client;
  core::setupmail(client);
  return client.send(msg, err);
}

// The order here is the order of the sections in "_info.txt". Each entry is a command run of its
// own while a collection closes, so a longer list also makes the closing longer.
const std::vector<std::string>& support_status_commands() {
  static const std::vector<std::string> k = {
      "SHOW TIME",        "SHOW THREADS",    "SHOW LOGPINNED",     "SHOW LOCKS",        "SHOW RESQ",
      "SHOW BUFV",        "SHOW BUFS",       "SHOW TXNT",          "SHOW DBTXNT",       "Q STATUS",
      "Q OPTION",         "Q PROCESS",       "Q SESSION F=D",      "Q DB F=D",          "Q DBVOLUME * F=D",
      "Q LOG F=D",        "Q LOGVOLUME * F=D", "Q STGPOOL * F=D",  "Q DEVCLASS * F=D",  "Q MOUNT"};
  return k;
}

// The module has to be owned by a shared_ptr, because start_thread calls shared_from_this, which
// throws for an object without such an owner.
std::shared_ptr<SupportModule> SupportModule::create(platform::MainLoop* loop, SupportChannel* channel,
                                                     platform::Sleeper* sleeper) {
  std::shared_ptr<SupportModule> m(new SupportModule(loop, channel, sleeper));
  return m;
}

namespace {
// Timer1's handler reaches the module through this, so a freed module's timer does nothing.
struct TimerTarget {
  std::mutex mu;
  // Null while no module exists. Read and changed only with mu held.
  SupportModule* module = nullptr;
};
// One target for the whole process. Each timer handler keeps its own reference, so the target
// outlives the module it points to.
std::shared_ptr<TimerTarget>& timer_target() {
  static auto t = std::make_shared<TimerTarget>();
  return t;
}
}  // namespace

SupportModule::SupportModule(platform::MainLoop* loop, SupportChannel* channel, platform::Sleeper* sleeper)
    : channel_(channel),
      sleeper_(sleeper),
      timer_(loop, "support timer1", kTimerMs, [target = timer_target()] {
        // Held for the whole handler, so the destructor, which takes the same lock, cannot finish
        // while a tick is still using the module. The tick takes mu_ inside this lock, so code
        // that holds mu_ must not ask for this one.
        std::lock_guard<std::mutex> l(target->mu);
        if (target->module) target->module->timer1_timer();
      }) {
  {
    std::lock_guard<std::mutex> l(timer_target()->mu);
    // A module made later takes the place of an earlier one as the receiver of ticks.
    timer_target()->module = this;
  }
  core::trace("tsmsupport datamodulecreate");
}

SupportModule::~SupportModule() {
  timer_.disable();
  std::lock_guard<std::mutex> l(timer_target()->mu);
  // Cleared only if it still points here, so an old module freed late does not cut off a newer
  // one.
  if (timer_target()->module == this) timer_target()->module = nullptr;
}

// A channel that was passed in is held by plain pointer, so it must outlive the module.
SupportChannel& SupportModule::channel() const { return channel_ ? *channel_ : real_channel(); }

bool SupportModule::active() const {
  std::lock_guard<std::mutex> l(mu_);
  return rec_.active;
}

// Returns a copy, so callers can work on it for long without holding the lock.
tsupportrec SupportModule::record() const {
  std::lock_guard<std::mutex> l(mu_);
  return rec_;
}

bool SupportModule::thread_running() const {
  return threads_.alive();
}

// Writes a copy, so the lock is not held during file access. Callers must have released mu_,
// because record() takes it. A failure is traced and the record in memory stays as it is.
void SupportModule::save_supportrec() {
  tsupportrec copy = record();
  std::string err;
  try {
    if (!store_supportrec(copy, &err)) core::trace("save_supportrec exception : " + err, true);
  } catch (const std::exception& ex) {
    core::trace(std::string("save_supportrec exception : ") + ex.what(), true);
  }
}

// Only the active mark goes; the other fields stay and can still be shown. The inner block
// releases the lock before save_supportrec takes it again.
void SupportModule::clear_and_save() {
  {
    std::lock_guard<std::mutex> l(mu_);
    rec_.active = false;
  }
  save_supportrec();
}

// Returns an empty text when the collection has started, otherwise the reason, which becomes the
// answer to the upload. The active mark and the end time of the uploaded record are overwritten,
// so only its minutes count.
std::string SupportModule::start_instrumentation(const tsupportrec& uploaded) {
  tsupportrec rec = uploaded;
  auto refused = [](const std::string& why, bool alsoerror) {
    core::trace(why, alsoerror);
    return why;
  };
  {
    std::lock_guard<std::mutex> l(mu_);
    // The thread is tested as well as the record, because it still runs for a moment after it has
    // cleared the active mark.
    if (rec_.active || threads_.alive()) return refused("Start_instrumentation exiting because thread is already running", false);
  }
  // Both names go into file names and the client's arguments.
  if (core::serverindex(rec.server) < 0 || !core::is_plain_server_name(rec.server))
    return refused("Start_instrumentation refused : server \"" + rec.server + "\" is not in use", true);
  if (!is_plain_tsm_name(rec.admin))
    return refused("Start_instrumentation refused : the administrator id is not a plain TSM name", true);
  rec.active = true;
  rec.endtime = platform::now() + rec.minutes * kMinuteDays;
  {
    // Tested again with the record taken: of two uploads at once only one starts.
    std::lock_guard<std::mutex> l(mu_);
    if (rec_.active || threads_.alive()) return refused("Start_instrumentation exiting because thread is already running", false);
    // A client that got the record from record_image holds only the mask. Sending the mask back
    // means the stored password, which must be fetched before rec_ is replaced on the next line.
    if (rec.password == core::kPasswordMask) rec.password = rec_.password;
    rec_ = rec;
    // The closing leaves this flag set, so without the reset a new collection would end at its
    // first pass through the wait loop.
    end_requested_ = false;
  }
  // Saved before the thread starts, so that a service stop right afterwards finds an active record
  // to resume.
  save_supportrec();
  start_thread();
  return {};
}

void SupportModule::load_and_resume() {
  tsupportrec rec;
  std::string err;
  if (!load_supportrec(rec, &err)) {
    // No file at all is an ordinary start and stays silent. Only a file that is there but cannot
    // be read is traced.
    if (platform::file_exists(core::env().datapath + kSupportRecFile))
      core::trace("supportrec.dat not read : " + err, true);
    return;
  }
  bool resume;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Kept even when it is not active, so the last collection can still be shown. An active record
    // whose end time passed while the service was down is started too and ends at the next timer
    // tick.
    rec_ = rec;
    end_requested_ = false;
    resume = rec_.active;
  }
  if (resume) start_thread();
}

// Only marks the end and returns. The collection thread sees the mark after its current sleep and
// writes the files itself. Without an active record nothing is marked.
void SupportModule::stop_instrumentation() {
  core::trace("Stop_instrumentation started");
  {
    std::lock_guard<std::mutex> l(mu_);
    if (rec_.active) end_requested_ = true;
  }
  cv_.notify_all();
  core::trace("Stop_instrumentation ended");
}

void SupportModule::timer1_timer() {
  const platform::TDateTime now = platform::now();
  {
    std::lock_guard<std::mutex> l(mu_);
    // Tested once per tick, so a collection ends up to one tick after its end time and never
    // before it.
    if (rec_.active && now > rec_.endtime) end_requested_ = true;
  }
  cv_.notify_all();
}

void SupportModule::start_thread() {
  // Counted before the thread exists, so there is no moment when it runs uncounted. The count is
  // given back once: by the thread at its end, or by the second handler if the start fails.
  ++core::active_threads();
  // The captured pointer keeps the module alive until the thread has ended, even if its owner has
  // let it go.
  threads_.start(
      [self = shared_from_this()] {
        // An exception that left the thread function would end the whole process, and the count
        // below would not be given back.
        try {
          self->instthread();
        } catch (const std::exception& ex) {
          core::trace(std::string("instthread exception : ") + ex.what(), true);
        }
        --core::active_threads();
      },
      [](const std::exception&) {
        --core::active_threads();
        throw;  // to the caller, as before; the gate's count is given back
      });
}

// Runs one collection from start to end: "inst begin", the wait until an end is requested, then
// the closing. A service stop leaves the loop early and skips the closing.
void SupportModule::instthread() {
  core::trace("instthread started");
  // One copy serves the whole run, so "inst end" goes to the same server with the same login as
  // "inst begin".
  const tsupportrec rec = record();
  const int slot = core::serverindex(rec.server);
  // A resumed record has not passed the tests of start_instrumentation, and its server may have
  // left the settings since it was saved.
  if (slot < 0) {
    core::trace("instthread cannot create process : server " + rec.server + " is not in use", true);
    clear_and_save();
    return;
  }
  timer_.enable();
  std::string err;
  if (!channel().start_client(slot, rec, "inst begin", "", &err)) {
    core::trace("instthread cannot create process");
    core::trace("instthread start failure : " + err, true);
    timer_.disable();
    // Saved cleared, so that the next start does not try it again.
    clear_and_save();
    return;
  }
  core::trace("instthread successfully created the process, starting the wait loop");
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Tested before the end request, so a service stop wins when both are set. The record stays
      // active on disk and the next start takes the collection up again.
      if (quitting_) {
        core::trace("instthread left by the service stop, the collection resumes at the next start");
        return;
      }
      if (end_requested_) break;
    }
    // The lock is released before the sleep, so a stop request or a timer tick can set its mark
    // meanwhile.
    if (sleeper_)
      sleeper_->sleep_ms(kWaitStepMs);
    else
      platform::sleep_ms(kWaitStepMs);
  }
  actual_stop_instrumentation(slot, rec);
  core::trace("instthread ended");
}

// Closes the collection and writes its files. If "inst end" cannot be started, the other two files
// are left out as well, but the record is still cleared.
void SupportModule::actual_stop_instrumentation(int slot, const tsupportrec& rec) {
  core::trace("Actual_stop_instrumentation started");
  timer_.disable();
  // The time is taken once, so all files share one base of the form SERVER_ADMIN_yyyymmdd_hhnnss,
  // and send_instrumentation can find them by suffix alone.
  const std::string base = support_folder() + rec.server + "_" + rec.admin + "_" +
                           platform::format_datetime("yyyymmdd_hhnnss", platform::now(), platform::FormatSettings{});
  std::string err;
  // The client writes "_inst.txt" in its own process and is not awaited, so that file may appear
  // after the closing has been traced as ended.
  if (!channel().start_client(slot, rec, "inst end", base + "_inst.txt", &err)) {
    core::trace("submitfilejob cannot create process");
    core::trace("Actual_stop_instrumentation start failure : " + err, true);
  } else {
    // The summary table of the last day: a header row of the column names, then its rows.
    std::vector<std::string> tx1;
    {
      core::PooledGrid grid = core::getgrid();
      std::string header;
      if (channel().localquery(slot, "select colname from columns where tabname='SUMMARY'", *grid) > 0) {
        // The query returns one column name per row. Each is appended with \x07, so the names
        // become the fields of a single header row.
        for (int r = 0; r < grid->row_count(); ++r) header += std::string(grid->cell_view(0, r)) + '\x07';
      }
      // Added even when the query gave nothing, so the file always begins with a header row.
      header += '\x06';
      tx1.push_back(header);
      // The same grid serves the second query, so the column names have to go first.
      grid->clear();
      if (channel().localquery(slot, "select * from summary where end_time>(current_timestamp-1 day)", *grid) > 0) {
        std::vector<std::string> rows;
        core::gridtostrlist(*grid, rows);
        tx1.insert(tx1.end(), rows.begin(), rows.end());
      }
      core::returngrid(grid);
    }
    write_result(base + ".tx1", tx1);
    std::vector<std::string> info;
    for (const std::string& cmd : support_status_commands()) {
      std::vector<std::string> res;
      // The result code is not used: a command that returns no lines still gets its heading, and
      // the next one runs.
      channel().submitfilejob(slot, cmd, rec.admin, rec.password, res);
      info.push_back("");
      info.push_back(kRule);
      info.push_back("         " + cmd);
      info.push_back(kRule);
      info.insert(info.end(), res.begin(), res.end());
    }
    write_result(base + "_info.txt", info);
  }
  // Comes after the files, so if the process ends during the closing, the saved record is still
  // active and the next start resumes it.
  clear_and_save();
  core::trace("Actual_stop_instrumentation ended");
}

// Mails the files of one collection and returns the text shown to the user, either the success
// line or "Mailing error : " with the reason.
std::string SupportModule::send_instrumentation(const std::string& addressing, const std::string& subject,
                                                const std::string& text) {
  core::trace("send_instrumentation started sending mail");
  std::string result = "Mail has been sent successfully";
  auto failed = [&](const std::string& message) {
    core::trace("send_instrumentation mail exception : " + message, true);
    result = "Mailing error : " + message;
  };
  const size_t cur = addressing.find('\xA4');
  // '#' is looked for only behind the \xA4, so one inside the base does not split it. A missing
  // \xA4 also gives npos, so the single test below covers both separators.
  const size_t hash = cur == std::string::npos ? std::string::npos : addressing.find('#', cur + 1);
  std::string why;
  if (hash == std::string::npos) {
    failed("the request is not base, recipient and sender");
  } else {
    const std::string base = addressing.substr(0, cur);
    const std::string recipient = addressing.substr(cur + 1, hash - cur - 1);
    const std::string sender = addressing.substr(hash + 1);
    std::optional<std::string> to, from;
    // Tested first, because the base becomes part of the paths that are read and attached.
    if (!plain_base(base)) {
      failed("the file base is not a plain name of the support folder");
    } else if (!(to = core::mail_address_of(recipient, &why))) {
      failed("recipient : " + why);
    } else if (!(from = core::mail_address_of(sender, &why))) {
      failed("sender : " + why);
    } else {
      core::MailMessage msg;
      msg.content_type = "text/plain";
      msg.multipart = true;  // also for a collection that left no file
      msg.subject = subject;
      msg.from_address = *from;
      msg.reply_to = core::setrec().get().sender();
      msg.recipients = {*to};
      std::vector<std::string> body = {text, "", "The following files are attached :", ""};
      const std::pair<const char*, const char*> kinds[] = {
          {".tx1", "Summary data : "}, {"_inst.txt", "Instrumentation data : "}, {"_info.txt", "Environment data : "}};
      for (const auto& [suffix, label] : kinds) {
        const std::string name = base + suffix;
        const std::string path = support_folder() + name;
        // A missing file is left out of both the attachments and the list in the text, so the two
        // agree.
        if (!platform::file_exists(path)) continue;
        msg.attachments.push_back({path, name, "application/octet-stream"});
        body.push_back(label + name);
      }
      msg.body = core::join_body(body);
      if (channel().send_mail(msg, &why))
        core::trace("send_instrumentation sent E-mail successfully");
      else
        failed(why);
    }
  }
  core::trace("send_instrumentation finished sending mail");
  return result;
}

// The real password never leaves in the image. An empty one stays empty, so a mask always means
// that a password is stored.
std::string SupportModule::record_image() const {
  tsupportrec copy = record();
  if (!copy.password.empty()) copy.password = std::string(core::kPasswordMask);
  return copy.to_image().str();
}

// Returns whether the thread ended within real_ms. A waiting thread leaves at its next step, but
// one that is already closing does not look at quitting_ and runs on until its files are done.
bool SupportModule::shutdown(int64_t real_ms) {
  {
    std::lock_guard<std::mutex> l(mu_);
    quitting_ = true;
    cv_.notify_all();
    timer_.disable();
  }
  return threads_.await(real_ms);
}

}  // namespace qorv::console
