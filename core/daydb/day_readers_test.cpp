// The readers: ten-day means, growth lines, key lists and the full series by key and by number.
#include <gtest/gtest.h>

#include <cmath>

#include "core/daydb/day_database.h"
#include "core/daydb/daydb_test_util.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

using namespace testutil;

// A record whose newest ten days (slots 365..356 before nextfree 366) hold `newest`, the ten
// before `second`, the ten before those `third`.
std::string series(const std::string& key, int32_t newest, int32_t second, int32_t third) {
  Bytes r = record(true, key, kToday);
  for (int s = 356; s <= 365; ++s) r.i32(value_at(s), newest);
  for (int s = 346; s <= 355; ++s) r.i32(value_at(s), second);
  for (int s = 336; s <= 345; ++s) r.i32(value_at(s), third);
  r.i32(mean_at(72), 999);  // a stored mean that the readers must recompute or pass on
  return r.b;
}

class DayReaders : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Bytes h = header(7, 366, 4);
    h.f64(date_at(365), kYesterday);
    write("qorv_data.da4", h.b + series("X_K1", 30, 20, 10) + series("X_K#2", 4, 3, 0) +
                               series("X_TOTAL", 1, 1, 1) + series("Y_OTHER", 1, 1, 1) +
                               series("NB_NODE1", 8, 4, 0) + series("NB_NODE2", -15, 5, 0) +
                               record(false, "qorv_empty", 0).b);
    ASSERT_TRUE(db.load());
  }
  std::vector<std::string> average(const std::string& pper, const std::string& pref,
                                   const NodeListSource& nodes = {}) {
    std::vector<std::string> lines;
    db.getaverage("sel", pper, pref, lines, nodes);
    return lines;
  }
  tdatabase db{0, "SRV1"};
};

std::string row(std::initializer_list<std::string> cells) {
  std::string r;
  for (const auto& c : cells) r += c + '\x07';
  return r + '\x06';
}

TEST_F(DayReaders, MeansRunBackwardsFromTheNewestDay) {
  tdbrec rec;
  for (int s = 356; s <= 365; ++s) rec.datrec[s] = s == 365 ? -6 : -1;  // sum -15
  rec.datrec[366] = 500;                                                // the oldest slot ends the oldest run
  rec.datrec[355] = 40;
  db.calc_average(rec);
  EXPECT_EQ(rec.avgrec[72], -1);  // truncated toward zero
  EXPECT_EQ(rec.avgrec[71], 4);
  EXPECT_EQ(rec.avgrec[0], 50);
}

TEST_F(DayReaders, GrowthLinesByPeriod) {
  struct Case {
    std::string pper;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"10", {row({"K 2", "3", "4", "4", "1", "33.3"}), row({"K1", "20", "30", "30", "10", "50.0"})}},
      {"19", {row({"K 2", "3", "4", "4", "1", "33.3"}), row({"K1", "20", "30", "30", "10", "50.0"})}},
      {"20", {row({"K 2", "0", "3", "4", "4", "100,0"}), row({"K1", "10", "25", "30", "20", "200.0"})}},
      {"30", {row({"K 2", "0", "2", "4", "4", "100,0"}), row({"K1", "0", "20", "30", "30", "100,0"})}},
      {"720", {row({"K 2", "0", "0", "4", "4", "100,0"}), row({"K1", "0", "0", "30", "30", "100,0"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pper);
    EXPECT_EQ(average(c.pper, "X_"), c.lines);
  }
}

TEST_F(DayReaders, PeriodOutsideTenTo720DaysGivesNoLines) {
  for (const char* pper : {"9", "0", "730", "-10", "abc", "", "99999999999"}) {
    SCOPED_TRACE(pper);
    EXPECT_TRUE(average(pper, "X_").empty());
  }
}

TEST_F(DayReaders, NodePrefixTakesTheSelectedNodes) {
  std::string asked;
  auto nodes = [&asked](const std::string& sel) {
    asked = sel;
    return std::vector<std::string>{"NODE2", "GONE", "NODE1"};
  };
  EXPECT_EQ(average("10", "NB_", nodes),
            (std::vector<std::string>{row({"NODE2", "5", "-15", "-15", "-20", "-400.0"}),
                                      row({"NODE1", "4", "8", "8", "4", "100.0"})}));
  EXPECT_EQ(asked, "sel");
  EXPECT_TRUE(average("10", "NB_").empty());  // no node list, no lines
}

TEST_F(DayReaders, PercentFollowsTheDecimalSeparator) {
  const platform::FormatSettings saved = platform::format_settings();
  platform::FormatSettings fs = saved;
  fs.decimal_separator = ',';
  platform::set_format_settings(fs);
  const auto lines = average("10", "X_K1");
  platform::set_format_settings(saved);
  EXPECT_EQ(lines, (std::vector<std::string>{row({"", "20", "30", "30", "10", "50,0"})}));
}

TEST_F(DayReaders, KeysByPrefix) {
  std::vector<std::string> keys;
  db.getkeys(keys, "X_", false);
  EXPECT_EQ(keys, (std::vector<std::string>{"X_K#2", "X_K1", "X_TOTAL"}));
  keys.clear();
  db.getkeys(keys, "x_", false);  // the prefix is compared with case
  EXPECT_TRUE(keys.empty());
  db.getkeys(keys, "NB", true);
  EXPECT_EQ(keys, (std::vector<std::string>{"NB_NODE1  (4)", "NB_NODE2  (5)"}));
  keys.clear();
  db.getkeys(keys, "", false);
  EXPECT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[2], "qorv_empty");  // free records too
  // The same walk with each key's record beside it.
  std::vector<std::pair<std::string, int32_t>> records;
  db.getkeyrecords(records, "NB");
  EXPECT_EQ(records, (std::vector<std::pair<std::string, int32_t>>{{"NB_NODE1", 4}, {"NB_NODE2", 5}}));
  records.clear();
  db.getkeyrecords(records, "");
  ASSERT_EQ(records.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(records[i].first, keys[i]);
}

// Into one buffer: the same keys and records as the list of pairs, whatever the buffer held.
TEST_F(DayReaders, KeysByPrefixIntoOneBuffer) {
  KeyRecords flat;
  flat.add("OLD", 1);
  for (const std::string prefix : {"NB", "X_", "", "x_", "NB_NODE1", "NB_NODE1X"}) {
    SCOPED_TRACE(prefix);
    std::vector<std::pair<std::string, int32_t>> pairs;
    db.getkeyrecords(pairs, prefix);
    db.getkeyrecords(flat, prefix);
    std::vector<std::pair<std::string, int32_t>> got;
    for (size_t i = 0; i < flat.size(); ++i) got.emplace_back(std::string(flat.key(i)), flat.record(i));
    EXPECT_EQ(got, pairs);
  }
  db.destroy();
  db.getkeyrecords(flat, "");
  EXPECT_TRUE(flat.empty());
}

TEST_F(DayReaders, FullSeriesByKey) {
  const trec730 t = db.getfullrecord("x_k1");
  EXPECT_EQ(t.nextfree, 366);
  EXPECT_EQ(t.dt[365], kYesterday);
  EXPECT_EQ(t.dat[365], 30);
  EXPECT_EQ(t.dat[346], 20);

  const trec730 absent = db.getfullrecord("NOPE");
  EXPECT_EQ(absent.nextfree, 0);
  EXPECT_EQ(absent.dt, tdates730{});
  EXPECT_EQ(absent.dat, tdata730{});
  EXPECT_EQ(db.getdatarecord("NOPE"), tdata730{});
  EXPECT_EQ(db.getdatarecord("X_K1")[356], 30);
}

// Read into a used buffer with the record the key list gave, or a stale or wrong one: always the
// key's own series, as without the record.
TEST_F(DayReaders, FullSeriesIntoABufferWithTheListedRecord) {
  auto into = [&](std::string_view key, int32_t record) {
    trec730 t;
    t.nextfree = 5;
    t.reserved = 9;
    t.dt.fill(1.5);
    t.dat.fill(-7);
    db.getfullrecord(key, record, t);
    return t;
  };
  auto same = [](const trec730& a, const trec730& b) {
    return a.nextfree == b.nextfree && a.reserved == b.reserved && a.dt == b.dt && a.dat == b.dat;
  };
  struct Case {
    std::string key;
    int32_t record;
  };
  const Case cases[] = {{"X_K1", 0},   {"x_k1", 0},       {"X_K1", 1},       {"X_K1", -1},    {"X_K1", 99},
                        {"NOPE", 0},   {"NOPE", -1},      {"NB_NODE2", 5},   {"NB_NODE2", 4}, {"qorv_empty", 6},
                        {"X_K#2", 1}, {"X_K#", 1},       {"Z_NEW", 0}};
  auto check = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key + " " + std::to_string(c.record));
      EXPECT_TRUE(same(into(c.key, c.record), db.getfullrecord(c.key)));
    }
  };
  check();
  EXPECT_EQ(into("x_k1", 0).dat[365], 30);
  EXPECT_EQ(into("X_K1", 1).dat[365], 30);
  EXPECT_EQ(into("NOPE", 0).dat[365], 0);
  // The listed record taken by another key since the list was made.
  db.deleteentry("X_K1");
  db.addvalue("Z_NEW", 77);
  check();
  EXPECT_EQ(into("X_K1", 0).dat, tdata730{});
}

// A buffer that holds the ring's nextfree and dates byte for byte keeps them and says so; any
// other (a date of the same value but other bytes, another nextfree) gets them copied.
TEST_F(DayReaders, FullSeriesIntoABufferTellsWhetherItHeldTheRing) {
  const trec730 ring = db.getfullrecord("X_K1");
  ASSERT_EQ(ring.dt[0], 0.0);
  trec730 t = ring;
  t.dat.fill(3);
  EXPECT_TRUE(db.getfullrecord("Y_OTHER", 3, t));
  EXPECT_EQ(t.dat, db.getfullrecord("Y_OTHER").dat);
  EXPECT_EQ(t.dt, ring.dt);
  t.dt[0] = -0.0;
  EXPECT_FALSE(db.getfullrecord("X_K1", 0, t));
  EXPECT_FALSE(std::signbit(t.dt[0]));
  t.nextfree = 1;
  EXPECT_FALSE(db.getfullrecord("X_K1", 0, t));
  EXPECT_EQ(t.nextfree, 366);
  EXPECT_TRUE(db.getfullrecord("X_K1", -1, t));
  EXPECT_FALSE(db.getfullrecord("NOPE", -1, t));  // zeros, as without a buffer
  EXPECT_EQ(t.nextfree, 0);
}

TEST_F(DayReaders, FullSeriesByRecordNumber) {
  struct Case {
    std::string pind;
    bool header;  // nextfree and dates filled
    int32_t value365;
  };
  const Case cases[] = {{"0", true, 30},  {" 1 ", true, 4}, {"7", true, 0},    {"99999", true, 0},
                        {"-1", false, 0}, {"-5", false, 0}, {"abc", false, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pind);
    const trec730 t = db.getfullrecordindex(c.pind);
    EXPECT_EQ(t.nextfree, c.header ? 366 : 0);
    EXPECT_EQ(t.dt[365], c.header ? kYesterday : 0.0);
    EXPECT_EQ(t.dat[365], c.value365);
  }
}

TEST_F(DayReaders, StoredMeansAsTheyAre) {
  EXPECT_EQ(db.getavgrecord("X_K1")[72], 999);
  EXPECT_EQ(db.getavgrecord("NOPE"), tavgdat730{});
}

}  // namespace
}  // namespace qorv::core
