/*
 * Checks how job texts are read, from single keys and numbers up to the next run of a schedule.
 * Most tests walk a table of inputs and wanted results and print the failing input with the
 * message. The file test writes its job files into a temporary folder and loads them back. The run
 * test feeds what parse_schedule returns into next_run, so it depends on both.
 */
#include "reporting/report_job.h"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace qorv::reporting {
namespace {

using platform::encode_date;
using platform::encode_time;

TEST(ReportJob, KeysReadAsTheListReadsThem) {
  // The second line repeats the first key in other case to show that the first match wins, and "X"
  // has no "=" and so can't be found as a key.
  const ReportJob j({"TITLE= Pools ", "title=second", "REP=1, 3 ,\"a,b\"", "X", "MAIL=a@b=c", "EMPTY="});
  EXPECT_EQ(j.value("Title"), " Pools ");  // first match, not trimmed, case ignored
  EXPECT_EQ(j.value("MAIL"), "a@b=c");     // the rest after the first "="
  EXPECT_EQ(j.value("NONE"), "");
  EXPECT_EQ(j.value("X"), "");
  EXPECT_EQ(j.list("REP"), (std::vector<std::string>{"1", "3", "a,b"}));
  EXPECT_TRUE(j.list("EMPTY").empty());
}

TEST(ReportJob, NumbersAsTheJobKeysReadThem) {
  // The cases include both ends of the int range. The lowest is written -2147483647 - 1 because
  // 2147483648 does not fit an int before the minus applies.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"7", 7}, {" 12 ", 12}, {"-3", -3}, {"+4", 4}, {"$FF", 255}, {"$FFFFFFFF", -1}, {"0x10", 16},
      {"", std::nullopt}, {"1.5", std::nullopt}, {"12a", std::nullopt}, {"-", std::nullopt},
      {"99999999999", std::nullopt}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, want] : cases) EXPECT_EQ(job_number(text), want) << text;
  // A value that is no number gives the fallback just as a missing key would.
  EXPECT_EQ(ReportJob({"DEST=x"}).number_or("DEST", 9), 9);
  EXPECT_EQ(ReportJob({"POGRAPHS=3"}).number_or("POGRAPHS", 2), 3);
}

TEST(ReportJob, FileNamesAndKinds) {
  EXPECT_EQ(job_kind_of("a.re1"), JobKind::Trend);
  EXPECT_EQ(job_kind_of("A.RE1"), JobKind::Trend);
  EXPECT_EQ(job_kind_of("b.Rea"), JobKind::Analysis);
  EXPECT_EQ(job_kind_of("b.reb"), JobKind::Analysis);
  EXPECT_EQ(job_kind_of("b.re1.bak"), JobKind::None);
  for (const char* ok : {"pools.re1", "Monthly report.REA"}) EXPECT_TRUE(is_job_file_name(ok)) << ok;
  // Each name breaks a rule: nothing before the extension, a folder or drive character, another
  // extension, a control character or a leading dot.
  for (const char* bad : {".re1", "../x.re1", "a/b.re1", "a\\b.re1", "c:x.re1", "settings.dat", "x\n.re1", ".hidden.re1"})
    EXPECT_FALSE(is_job_file_name(bad)) << bad;
}

TEST(ReportJob, FileWithOrWithoutByteOrderMark) {
  testing::TempDir dir;
  // The three files hold the same title in Windows-1252, UTF-8 and little-endian UTF-16, so all
  // must load as the single byte E9 for the last letter.
  testing::write_all(dir / "a.re1", "TITLE=Caf\xE9\r\nSCHED=A3,D7\r\n");
  testing::write_all(dir / "b.re1", "\xEF\xBB\xBFTITLE=Caf\xC3\xA9\nSCHED=A3,D7\n");
  // The text is full of zero bytes, so its length has to be given. sizeof minus 1 leaves out just
  // the terminator the language adds; the written last \0 stays, being the high byte of E9.
  static const char utf16[] = "\xFF\xFET\0I\0T\0L\0E\0=\0C\0a\0f\0\xE9\0";
  testing::write_all(dir / "c.re1", std::string(utf16, sizeof utf16 - 1));
  for (const char* f : {"a.re1", "b.re1", "c.re1"}) {
    const auto j = load_job_file((dir / f).string());
    ASSERT_TRUE(j) << f;
    EXPECT_EQ(j->value("TITLE"), "Caf\xE9") << f;
  }
  EXPECT_FALSE(load_job_file((dir / "none.re1").string()));
}

TEST(ReportJob, ScheduleParts) {
  // ok with an empty want means a valid but unscheduled job; ok false means an error that must
  // come with a reason.
  struct Case {
    const char* sched;
    bool ok;
    Schedule want;
  };
  const Case cases[] = {
      {"A1,B31,D6", true, {1, 31, 0, 6}},
      {"D23 C0 A2", true, {2, 0, 0, 23}},  // blanks separate, order free
      {"a3, d0", true, {3, 0, 0, 0}},
      {"A3,D7,X,", true, {3, 0, 0, 7}},  // short parts are ignored
      {"", true, {}},                   // unscheduled
      {"A0,D5", true, {}},
      {"A9", true, {}},
      {"A3", false, {}},         // no hour
      {"A3,D24", false, {}},     // hour out of range
      {"A3,Dx", false, {}},      // no number
      {"A1,D5", false, {}},      // monthly without a day
      {"A1,B0,D5", false, {}},   // day below 1
      {"A1,B32,D5", false, {}},  // day above 31
      {"A2,D5", false, {}},      // weekly without a weekday
      {"A2,C7,D5", false, {}},   // weekday beyond Sunday
      {"A2,C-1,D5", false, {}},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto s = parse_schedule(c.sched, &why);
    ASSERT_EQ(s.has_value(), c.ok) << c.sched << " " << why;
    if (!s) {
      EXPECT_FALSE(why.empty()) << c.sched;
      continue;
    }
    EXPECT_EQ(s->scheduled(), c.want.type != 0) << c.sched;
    // The parts are compared only for scheduled jobs; for the others the type check above is
    // enough.
    if (s->scheduled()) {
      EXPECT_EQ(std::tie(s->type, s->day, s->weekday, s->hour),
                std::tie(c.want.type, c.want.day, c.want.weekday, c.want.hour))
          << c.sched;
    }
  }
}

platform::TDateTime at(int y, int mo, int d, int h, int mi = 0) { return encode_date(y, mo, d) + encode_time(h, mi, 0); }

// The cases sit around the turning points: just before, exactly at and just after a run, and
// across month and year ends. From Sunday December 20 to Monday, w is 7 and the offset 7 - 1 - 7 =
// -1, so the run is the next day.
TEST(ReportJob, NextRuns) {
  struct Case {
    const char* sched;
    platform::TDateTime now, want;
  };
  // 2026-12-16 is a Wednesday, 2026-12-21 a Monday.
  const Case cases[] = {
      {"A1,B31,D6", at(2027, 1, 15, 10), at(2027, 1, 31, 6)},
      {"A1,B31,D6", at(2027, 1, 31, 6, 2), at(2027, 2, 28, 6)},  // through February
      {"A1,B31,D6", at(2027, 2, 28, 6, 2), at(2027, 3, 31, 6)},  // the day is not kept at 28
      {"A1,B31,D6", at(2028, 1, 31, 7), at(2028, 2, 29, 6)},     // leap year
      {"A1,B31,D6", at(2027, 4, 10, 1), at(2027, 4, 30, 6)},     // a short month now
      {"A1,B5,D6", at(2026, 12, 20, 0), at(2027, 1, 5, 6)},      // December to January
      {"A1,B5,D6", at(2026, 12, 5, 6), at(2026, 12, 5, 6)},      // exactly now is still to come
      {"A2,C0,D23", at(2026, 12, 21, 23, 30), at(2026, 12, 28, 23)},
      {"A2,C0,D23", at(2026, 12, 21, 22), at(2026, 12, 21, 23)},
      {"A2,C0,D23", at(2026, 12, 16, 10), at(2026, 12, 21, 23)},
      {"A2,C0,D23", at(2026, 12, 20, 23, 30), at(2026, 12, 21, 23)},  // from Sunday
      {"A2,C6,D8", at(2026, 12, 16, 10), at(2026, 12, 20, 8)},
      {"A2,C2,D8", at(2026, 12, 16, 7), at(2026, 12, 16, 8)},
      {"A2,C2,D8", at(2026, 12, 16, 9), at(2026, 12, 23, 8)},
      {"A2,C4,D1", at(2026, 12, 31, 12), at(2027, 1, 1, 1)},  // into the new year
      {"A3,D0", at(2026, 12, 31, 0, 30), at(2027, 1, 1, 0)},
      {"A3,D0", at(2026, 12, 16, 0), at(2026, 12, 16, 0)},
      {"A3,D7", at(2026, 12, 16, 7, 2), at(2026, 12, 17, 7)},
  };
  for (const auto& c : cases) {
    const auto s = parse_schedule(c.sched);
    // next_run would treat an unscheduled job as daily, so the case stops here unless the type is
    // 1 to 3.
    ASSERT_TRUE(s && s->scheduled()) << c.sched;
    // Hours are fractions of a day and mostly not exact in binary; 1e-9 of a day is under a tenth
    // of a millisecond.
    EXPECT_NEAR(next_run(*s, c.now), c.want, 1e-9) << c.sched << " from " << c.now;
  }
}

}  // namespace
}  // namespace qorv::reporting
