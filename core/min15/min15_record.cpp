// Field-by-field codec of the 15-minute sample store and the checks of an image read from disk.
#include "core/min15/min15_record.h"

#include <cmath>

#include <fmt/format.h>

namespace qorv::core {

// Every byte of the image is covered, the pad bytes included, so a store read from a full image
// with nothing to repair writes back the same bytes. The offsets follow without gaps: 101 names of
// 51 bytes end at 5151, and the samples start at 5160.
platform::RecordImage tmin15rec::to_image() const {
  platform::RecordImage img(kMin15Size);
  for (int e = 0; e < kMin15Names; ++e) img.put_short(min15_off::name(e), kMin15NameLen, names[e]);
  img.put_u8(min15_off::pad5151, pad5151);
  img.put_i32(min15_off::nextfree, nextfree);
  for (size_t i = 0; i < pad5156.size(); ++i) img.put_u8(min15_off::pad5156 + i, pad5156[i]);
  for (int i = 0; i < kMin15Samples; ++i) {
    const size_t base = min15_off::sample(i);
    const min15sample& s = samples[i];
    // Element 129 of sample 1 lands at 5160 + 928 + 516 = 6604.
    for (int e = 0; e < kSampleValues; ++e) img.put_i32(base + 4 * static_cast<size_t>(e), s.v[e]);
    img.put_f64(base + min15_off::sample_time, s.time);
  }
  return img;
}

tmin15rec tmin15rec::from_image(const platform::RecordImage& img, std::vector<std::string>* problems) {
  auto note = [problems](std::string text) {
    if (problems) problems->push_back(std::move(text));
  };
  tmin15rec r;
  for (int e = 0; e < kMin15Names; ++e) {
    const uint8_t len = img.get_u8(min15_off::name(e));
    if (len > kMin15NameLen) note(fmt::format("name entry {} has length {}, cut to {}", e, len, kMin15NameLen));
    r.names[e] = img.get_short(min15_off::name(e), kMin15NameLen);
  }
  r.pad5151 = img.get_u8(min15_off::pad5151);
  for (size_t i = 0; i < r.pad5156.size(); ++i) r.pad5156[i] = img.get_u8(min15_off::pad5156 + i);
  int newest = -1;
  for (int i = 0; i < kMin15Samples; ++i) {
    const size_t base = min15_off::sample(i);
    min15sample& s = r.samples[i];
    for (int e = 0; e < kSampleValues; ++e) s.v[e] = img.get_i32(base + 4 * static_cast<size_t>(e));
    s.time = img.get_f64(base + min15_off::sample_time);
    // This has to come before the search for the newest sample: an infinite time would beat every
    // real one and misplace the fallback for nextfree.
    if (!std::isfinite(s.time)) {
      note(fmt::format("sample {} has no valid time, taken as 0", i));
      s.time = 0;
    }
    // With equal times the later slot wins, because of the >=. Samples with time 0 never count.
    if (s.time > 0 && (newest < 0 || s.time >= r.samples[newest].time)) newest = i;
  }
  const int32_t nf = img.get_i32(min15_off::nextfree);
  if (nf >= 0 && nf < kMin15Samples) {
    r.nextfree = nf;
  } else {
    // The modulo wraps the ring: with the newest sample in slot 1343, (1343 + 1) % 1344 gives 0.
    r.nextfree = newest < 0 ? 0 : (newest + 1) % kMin15Samples;
    note(fmt::format("nextfree {} lies outside the ring, taken as {}", nf, r.nextfree));
  }
  return r;
}

}  // namespace qorv::core
