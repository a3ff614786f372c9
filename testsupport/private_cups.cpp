// The test's own print server.
#include "testsupport/private_cups.h"

#include <signal.h>

#include <cstdio>
#include <thread>

#include "testsupport/temp_dir.h"

namespace qorv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lays out a complete CUPS tree under dir, writes its configuration and starts cupsd. Without an
// installed cupsd, or when it does not start, the constructor returns early and running() stays
// false.
PrivateCups::PrivateCups(const fs::path& dir) : dir_(dir) {
  const fs::path& d = dir_;
  if (!fs::exists("/usr/sbin/cupsd")) return;
  for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "bin/backend", "out"}) fs::create_directories(d / sub);
  // A cupsd started as root runs its backends as an unprivileged user, who must be able to write
  // here and, through the permissions below, to pass through the parent folder.
  fs::permissions(d / "out", fs::perms::all);
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);
  std::error_code ec;
  // ServerBin names a single folder, so the system's own parts are linked in beside the test's
  // backend. The error code keeps a failed link from throwing.
  for (const char* sub : {"filter", "daemon", "notifier"})
    fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, d / "bin" / sub, ec);
  // Called without arguments, a CUPS backend lists its devices; otherwise $3 is the job title and
  // $6 the file, with standard input used when there is no $6. The title is written first and the
  // document renamed into place last, so once the final name exists both are complete.
  write_all(d / "bin/backend/tofile",
            "#!/bin/sh\n"
            "if [ $# -eq 0 ]; then echo 'file tofile \"Unknown\" \"Job to a file\"'; exit 0; fi\n"
            "out=\"${DEVICE_URI#tofile:}\"\n"
            "printf '%s' \"$3\" > \"$out.title\"\n"
            "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
            "mv \"$out.part\" \"$out\"\n");
  fs::permissions(d / "bin/backend/tofile", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  socket_ = (d / "cups.sock").string();
  write_all(d / "etc/cupsd.conf", "LogLevel info\nListen " + socket_ +
                                      "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  write_all(d / "etc/cups-files.conf",
            "ServerRoot " + (d / "etc").string() + "\nRequestRoot " + (d / "spool").string() + "\nTempDir " +
                (d / "spool/tmp").string() + "\nCacheDir " + (d / "cache").string() + "\nStateDir " +
                (d / "state").string() + "\nServerBin " + (d / "bin").string() + "\nDataDir /usr/share/cups\nErrorLog " +
                (d / "log/error_log").string() + "\nAccessLog " + (d / "log/access_log").string() + "\nPageLog " +
                (d / "log/page_log").string() + "\n");
  // The backend strips "tofile:" from this URI and writes to the rest, the same path that take_job
  // watches.
  write_all(d / "etc/printers.conf", "<DefaultPrinter qorvtest>\nInfo test queue\nDeviceURI tofile:" +
                                         (d / "out/printed.pdf").string() +
                                         "\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n");
  // With -f cupsd stays in the foreground, so the child's process id remains that of the server
  // and can be signalled later.
  if (!cupsd_.start({"/usr/sbin/cupsd", "-f", "-c", (d / "etc/cupsd.conf").string(), "-s",
                     (d / "etc/cups-files.conf").string()},
                    {}, d / "cupsd.out"))
    return;
  // Up to 100 waits of 100 ms, about ten seconds, for the socket that shows cupsd is listening.
  for (int i = 0; i < 100 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(100ms);
  ok_ = fs::exists(socket_);
}

// Gives cupsd five seconds to shut down in order; if it is still running then, the destructor of
// cupsd_ kills it.
PrivateCups::~PrivateCups() {
  if (cupsd_.running()) {
    cupsd_.signal(SIGTERM);
    cupsd_.wait_exit(5s);
  }
}

std::string PrivateCups::take_job(std::chrono::milliseconds limit, std::string* title) {
  const fs::path printed = dir_ / "out/printed.pdf";
  for (auto end = std::chrono::steady_clock::now() + limit; !fs::exists(printed) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);
  // Looks again after the loop, since the file may have arrived during the last sleep.
  if (!fs::exists(printed)) return {};
  std::string doc = read_all(printed);
  if (title) *title = fs::exists(dir_ / "out/printed.pdf.title") ? read_all(dir_ / "out/printed.pdf.title") : "";
  std::error_code ec;
  // Only the document is removed, as its presence alone marks a new job; the title file stays
  // until the next job overwrites it.
  fs::remove(printed, ec);
  return doc;
}

// The captured output stands in when cupsd ended before it opened its error log, as with a
// rejected configuration.
std::string PrivateCups::log() const {
  return fs::exists(dir_ / "log/error_log") ? read_all(dir_ / "log/error_log") : read_all(dir_ / "cupsd.out");
}

// The exit status is not looked at and error messages are dropped, so a failed conversion simply
// yields the text printed so far, often none.
std::string pdf_text(const std::string& pdf_bytes, const fs::path& scratch) {
  const fs::path f = scratch / "job.pdf";
  write_all(f, pdf_bytes);
  std::string out;
  if (std::FILE* p = ::popen(("pdftotext -layout '" + f.string() + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace qorv::testing
