// The check table's layouts.
#include "console/attention_record.h"

namespace qorv::console {

namespace {
// Byte offsets within one entry: two 8-byte times, two 4-byte integers, the mail byte, then
// filler.
constexpr size_t kLastRun = 0, kNextRun = 8, kInterval = 16, kThreshold = 20, kMail = 24, kFiller = 25;

tattrec read_entry(const platform::RecordImage& img, size_t off, bool with_mail) {
  tattrec e;
  e.lastrun = img.get_f64(off + kLastRun);
  e.nextrun = img.get_f64(off + kNextRun);
  e.interval = img.get_i32(off + kInterval);
  e.threshold = img.get_i32(off + kThreshold);
  // Entries of the old layout are read only up to byte 24; mail and filler keep their initial
  // values.
  if (with_mail) {
    e.mail = img.get_u8(off + kMail);
    for (size_t i = 0; i < e.filler.size(); ++i) e.filler[i] = img.get_u8(off + kFiller + i);
  }
  return e;
}
}  // namespace

// Each pair is interval in minutes, then threshold: check 0 runs every 60 minutes with threshold
// 95. Entries from 9 on are not filled in.
attrec_table default_attrec() {
  attrec_table t{};
  // clang-format off
  const int32_t defaults[9][2] = {{60, 95}, {20, 90}, {10, 0}, {10, 0}, {60, 60},
                                  {60, 0},  {60, 0},  {120, 0}, {20, 10}};
  // clang-format on
  for (size_t i = 0; i < 9; ++i) {
    t[i].interval = defaults[i][0];
    t[i].threshold = defaults[i][1];
  }
  return t;
}

platform::RecordImage attrec_to_image(const attrec_table& t) {
  platform::RecordImage img(kAttTableSize);
  for (size_t i = 0; i < t.size(); ++i) {
    const size_t off = i * kAttEntrySize;
    img.put_f64(off + kLastRun, t[i].lastrun);
    img.put_f64(off + kNextRun, t[i].nextrun);
    img.put_i32(off + kInterval, t[i].interval);
    img.put_i32(off + kThreshold, t[i].threshold);
    img.put_u8(off + kMail, t[i].mail);
    // Filler is carried through both ways, so a table read from an image is written back with the
    // same bytes there.
    for (size_t k = 0; k < t[i].filler.size(); ++k) img.put_u8(off + kFiller + k, t[i].filler[k]);
  }
  return img;
}

attrec_table attrec_from_image(const platform::RecordImage& img) {
  attrec_table t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = read_entry(img, i * kAttEntrySize, true);
  return t;
}

// Steps by the old entry size; the current size would read every entry after the first from the
// wrong place.
attrec_table attrec_from_old_image(const platform::RecordImage& img) {
  attrec_table t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = read_entry(img, i * kAttOldEntrySize, false);
  return t;
}

// A zero threshold alone triggers the repair, and the interval is then overwritten as well.
// Returns true only if the table was changed.
bool repair_check8(attrec_table& t) {
  if (t[8].threshold != 0) return false;
  t[8].interval = 20;
  t[8].threshold = 10;
  return true;
}

}  // namespace qorv::console
