// Test fixture for the mail senders: a temporary data folder with the logs open and tracing
// on, the fake clock at 2026-12-16 06:00, settings that point at a real SMTP sink on loopback,
// and every process-wide record, flag and entry restored afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

inline constexpr const char* kTestSender = "qorvane@collector.test";

class MailTest : public ::testing::Test {
 protected:
  MailTest() : saved_env(env()), saved_entries(entries()) {
    env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    open_logs();
    tsetrec s = default_setrec();
    s.helo_name() = "collector.test";
    s.sender() = kTestSender;
    setrec().set(s);
  }
  ~MailTest() override {
    close_logs();
    set_tracing(false);
    clear_audit_list();
    setrec().set(tsetrec{});
    servarr().replace(tservtable{});
    alerttimes().clear();
    for (auto& f : runflags()) f = false;
    entries() = saved_entries;
    env() = saved_env;
  }

  // Starts a sink and points smtp_host() / smtp_port() at it.
  testing::SmtpSink& start_sink(testing::SmtpSinkOptions opt = {}) {
    sink = std::make_unique<testing::SmtpSink>(std::move(opt));
    EXPECT_TRUE(sink->running()) << sink->error();
    setrec().update([&](tsetrec& s) {
      s.smtp_host() = sink->host();
      s.smtp_port() = sink->port();
    });
    return *sink;
  }
  void set_tls(const char* mode) { write("platform.conf", std::string("mail_tls = ") + mode + "\n"); }

  std::string file(const std::string& name) const {
    return std::filesystem::exists(dir / name) ? testing::read_all(dir / name) : std::string();
  }
  void write(const std::string& name, const std::string& bytes) const { testing::write_all(dir / name, bytes); }
  std::string maillogfile() const { return file("maillog.txt"); }
  std::string errorlog() const { return file("errorlog.txt"); }
  std::string tracefile() const { return file("qorv_trace.txt"); }

  ServiceEnv saved_env;
  SubsystemEntries saved_entries;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{46372.25};  // 2026-12-16 06:00
  std::unique_ptr<testing::SmtpSink> sink;
};

// A part's body as the receiver's text: the decoded bytes with CR LF read as LF.
inline std::string lf_text(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

}  // namespace qorv::core
