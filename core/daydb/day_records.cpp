// Field-by-field encoding of the day-series records at the offsets of the file layout.
#include "core/daydb/day_records.h"

#include "core/daydb/le_arrays.h"

namespace qorv::core {

using platform::RecordImage;

namespace {
// tdbinfra
constexpr size_t kHNumdb = 0, kHNextfree = 4, kHVersion = 8, kHReserved = 12, kHDates = 16;
// tdbrec
constexpr size_t kRInuse = 0, kRKey = 1, kRLastuse = 152, kRDat = 160, kRAvg = 3080, kRReserved = 3372;
// version-1 record
constexpr size_t k1Inuse = 0, k1Key = 1, k1Lastuse = 72, k1Dat = 80, k1Avg = 3000;
// trec730
constexpr size_t kTNextfree = 0, kTReserved = 4, kTDates = 8, kTDat = 5848;

// The 730 dates run to the header's end: 16 + 8 * 730 = 5856. Records start at that offset, so a
// changed slot count has to stop the build here.
static_assert(kHDates + 8 * kDaySlots == kInfraSize);
// The values end where the means begin, 160 + 4 * 730 = 3080. The 73 means end at 3372, and the
// four reserved bytes bring the record to 3376.
static_assert(kRAvg == kRDat + 4 * kDaySlots && kRReserved == kRAvg + 4 * kMeanSlots &&
              kRReserved + 4 == kRecSize);
// The same sum for version 1: 80 + 2920 = 3000, 3000 + 292 = 3292, and four closing bytes make
// 3296.
static_assert(k1Avg == k1Dat + 4 * kDaySlots && k1Avg + 4 * kMeanSlots + 4 == kRec1Size);
static_assert(kTDat == kTDates + 8 * kDaySlots && kTDat + 4 * kDaySlots == kTrec730Size);

// Serves the header and the full series, which differ only in off: header slot 365 lands at 16 + 8
// * 365 = 2936.
void put_dates(RecordImage& img, size_t off, const tdates730& d) {
  for (int i = 0; i < kDaySlots; ++i) img.put_f64(off + 8 * i, d[i]);
}

void get_dates(const RecordImage& img, size_t off, tdates730& d) {
  for (int i = 0; i < kDaySlots; ++i) d[i] = img.get_f64(off + 8 * i);
}
}  // namespace

RecordImage encode_infra(const tdbinfra& h) {
  RecordImage img(kInfraSize);
  img.put_i32(kHNumdb, h.numdb);
  img.put_i32(kHNextfree, h.nextfree);
  img.put_i32(kHVersion, h.version);
  // Written back as decoded, so reading a header and saving it again does not change these bytes.
  img.put_u32(kHReserved, h.reserved);
  put_dates(img, kHDates, h.dates);
  return img;
}

tdbinfra decode_infra(const RecordImage& img) {
  tdbinfra h;
  h.numdb = img.get_i32(kHNumdb);
  h.nextfree = img.get_i32(kHNextfree);
  h.version = img.get_i32(kHVersion);
  h.reserved = img.get_u32(kHReserved);
  get_dates(img, kHDates, h.dates);
  return h;
}

RecordImage encode_rec(const tdbrec& r) {
  RecordImage img(kRecSize);
  img.put_bool(kRInuse, r.inuse);
  // A length byte and 150 characters take bytes 1 to 151, so lastuse follows at 152 without a gap.
  img.put_short(kRKey, kKeyMax, r.key);
  img.put_f64(kRLastuse, r.lastuse);
  put_i32_array(img, kRDat, r.datrec.data(), kDaySlots);
  put_i32_array(img, kRAvg, r.avgrec.data(), kMeanSlots);
  img.put_u32(kRReserved, r.reserved);
  return img;
}

// Every field offset is counted from base: the second record of a chunk has base 3376 and its
// values at 3376 + 160 = 3536.
tdbrec decode_rec(const RecordImage& img, size_t base) {
  tdbrec r;
  r.inuse = img.get_bool(base + kRInuse);
  r.key = img.get_short(base + kRKey, kKeyMax);
  r.lastuse = img.get_f64(base + kRLastuse);
  get_i32_array(img, base + kRDat, r.datrec.data(), kDaySlots);
  get_i32_array(img, base + kRAvg, r.avgrec.data(), kMeanSlots);
  r.reserved = img.get_u32(base + kRReserved);
  return r;
}

// The key is filled in whatever inuse says, so a caller has to look at both.
void decode_rec_key(const RecordImage& img, size_t base, bool& inuse, std::string& key) {
  inuse = img.get_bool(base + kRInuse);
  key = img.get_short(base + kRKey, kKeyMax);
}

// Values come out in ring-slot order, not by age; the header's dates tell which day a slot holds.
void decode_rec_values(const RecordImage& img, size_t base, tdata730& out) {
  get_i32_array(img, base + kRDat, out.data(), kDaySlots);
}

// The key field is 80 characters shorter here, so lastuse, values and means each lie 80 bytes
// earlier than in the current record. The closing four bytes are not read and reserved keeps its
// default 0. The result is an ordinary tdbrec, which encode_rec writes in the current layout.
tdbrec decode_rec1(const RecordImage& img, size_t base) {
  tdbrec r;
  r.inuse = img.get_bool(base + k1Inuse);
  r.key = img.get_short(base + k1Key, kKey1Max);
  r.lastuse = img.get_f64(base + k1Lastuse);
  get_i32_array(img, base + k1Dat, r.datrec.data(), kDaySlots);
  get_i32_array(img, base + k1Avg, r.avgrec.data(), kMeanSlots);
  return r;
}

// Unlike a record, the series carries its own dates, so it can be read without the file's header.
RecordImage encode_trec730(const trec730& t) {
  RecordImage img(kTrec730Size);
  img.put_i32(kTNextfree, t.nextfree);
  img.put_u32(kTReserved, t.reserved);
  put_dates(img, kTDates, t.dt);
  put_i32_array(img, kTDat, t.dat.data(), kDaySlots);
  return img;
}

trec730 decode_trec730(const RecordImage& img) {
  trec730 t;
  t.nextfree = img.get_i32(kTNextfree);
  t.reserved = img.get_u32(kTReserved);
  get_dates(img, kTDates, t.dt);
  get_i32_array(img, kTDat, t.dat.data(), kDaySlots);
  return t;
}

}  // namespace qorv::core
