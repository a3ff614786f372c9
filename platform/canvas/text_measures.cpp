#include "platform/canvas/text_measures.h"

#include <cairo.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/canvas/cairo_canvas.h"

namespace qorv::platform {

namespace {

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint32_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

// Eight bytes at a time (a text of 8 to 16 bytes as its first and last eight): the labels are
// short, and a lookup must cost less than its text's layout by far.
inline uint64_t text_hash(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
  if (n >= 8 && n <= 16) {
    h = mix(mix(h, load8(p)), load8(p + n - 8));
  } else {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = mix(h, load8(p + i));
    uint64_t w = 0;
    for (size_t k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i + k])) << (8 * k);
    h = mix(h, w);
  }
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Compared in place: the texts are short, shorter than a call to memcmp is worth.
inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16)
    return ((load8(a.data()) ^ load8(b.data())) | (load8(a.data() + n - 8) ^ load8(b.data() + n - 8))) == 0;
  if (n >= 4 && n < 8)
    return ((load4(a.data()) ^ load4(b.data())) | (load4(a.data() + n - 4) ^ load4(b.data() + n - 4))) == 0;
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// Texts and their one-line extents. The table that is searched holds only a word per text (a
// part of its hash and where the text stands), so that the labels of a chart stay within the
// nearest cache; it is a power of two in size and at most half full.
class ExtentTable {
 public:
  const TextExtent* find(std::string_view text, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t s = slots_[i];
      if (s == 0) return nullptr;
      if ((s >> 32) == (hash >> 32)) {
        const Entry& e = entries_[(s & 0xFFFFFFFFu) - 1];
        if (same_text(e.text, text)) return &e.extent;
      }
    }
  }
  // The text must not be there yet.
  void insert(std::string_view text, uint64_t hash, TextExtent e) {
    entries_.push_back({std::string(text), hash, e});
    if (2 * entries_.size() > slots_.size()) {
      slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
      for (size_t i = 0; i < entries_.size(); ++i) place(i);
    } else {
      place(entries_.size() - 1);
    }
  }
  size_t size() const { return entries_.size(); }
  void clear() {
    slots_.clear();
    entries_.clear();
  }

 private:
  struct Entry {
    std::string text;
    uint64_t hash;
    TextExtent extent;
  };
  void place(size_t index) {
    const uint64_t hash = entries_[index].hash;
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (hash >> 32 << 32) | (index + 1);
  }
  std::vector<uint64_t> slots_;  // 0: empty; else the hash's high half and the entry's place + 1
  std::vector<Entry> entries_;
};

}  // namespace

// What a layout depends on: the face, its size and weight (not its colour).
struct TextMeasures::FontMeasures {
  std::string name;
  int size_pt = 0;
  bool bold = false;
  ExtentTable lines;                                  // on one line, by text
  std::unordered_map<std::string, TextExtent> wrapped;  // by width and text
  std::optional<int> baseline;
};

namespace {
constexpr size_t kMaxFonts = 64;
}  // namespace

struct TextMeasures::Impl {
  Impl(int dpi, size_t max)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr(cairo_create(surface)),
        canvas(std::make_unique<CairoCanvas>(cr, dpi)), max_kept(max) {}
  ~Impl() {
    canvas.reset();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  static bool same(const FontMeasures& m, const Font& f) {
    return m.size_pt == f.size_pt && m.bold == f.bold && same_text(m.name, f.name);
  }
  // Mostly the font of the measure before.
  FontMeasures& of(const Font& f) { return last && same(*last, f) ? *last : other(f); }
  FontMeasures& other(const Font& f) {
    for (auto& m : fonts)
      if (same(*m, f)) return *(last = m.get());
    if (fonts.size() >= kMaxFonts) fonts.clear();
    fonts.push_back(std::make_unique<FontMeasures>());
    last = fonts.back().get();
    last->name = f.name;
    last->size_pt = f.size_pt;
    last->bold = f.bold;
    return *last;
  }

  cairo_surface_t* surface;
  cairo_t* cr;
  std::unique_ptr<CairoCanvas> canvas;
  size_t max_kept;
  std::vector<std::unique_ptr<FontMeasures>> fonts;
  FontMeasures* last = nullptr;
  std::string key;
};

TextMeasures::TextMeasures(int dpi, size_t max_kept) : impl_(std::make_unique<Impl>(dpi, max_kept)) {}

TextMeasures::~TextMeasures() = default;

TextExtent TextMeasures::measure(const Font& f, std::string_view text, int width, bool wrap) {
  if (wrap && width >= 0) return measure_wrapped(f, text, width);
  FontMeasures* m = impl_->last;
  if (!m || !Impl::same(*m, f)) m = &impl_->other(f);
  const uint64_t h = text_hash(text);
  if (const TextExtent* e = m->lines.find(text, h)) return *e;
  return measure_anew(*m, f, text, h);
}

TextExtent TextMeasures::measure_anew(FontMeasures& m, const Font& f, std::string_view text, uint64_t hash) {
  Impl& d = *impl_;
  d.canvas->set_font(f);
  const TextExtent e = d.canvas->measure(text, -1, false);
  if (m.lines.size() >= d.max_kept) m.lines.clear();
  m.lines.insert(text, hash, e);
  return e;
}

TextExtent TextMeasures::measure_wrapped(const Font& f, std::string_view text, int width) {
  Impl& d = *impl_;
  FontMeasures& m = d.of(f);
  d.key.assign(fmt::format_int(width).c_str());
  d.key += '\x01';
  d.key.append(text);
  if (auto it = m.wrapped.find(d.key); it != m.wrapped.end()) return it->second;
  d.canvas->set_font(f);
  const TextExtent e = d.canvas->measure(text, width, true);
  if (m.wrapped.size() >= d.max_kept) m.wrapped.clear();
  m.wrapped.emplace(d.key, e);
  return e;
}

int TextMeasures::baseline(const Font& f) {
  FontMeasures& m = impl_->of(f);
  if (!m.baseline) {
    impl_->canvas->set_font(f);
    m.baseline = impl_->canvas->baseline();
  }
  return *m.baseline;
}

std::vector<std::string> TextMeasures::lines(const Font& f, std::string_view text, int width) {
  impl_->canvas->set_font(f);
  return impl_->canvas->wrapped_lines(text, width);
}

TextMeasures& thread_text_measures(int dpi) {
  thread_local std::vector<std::pair<int, std::unique_ptr<TextMeasures>>> kept;
  for (auto& [d, m] : kept)
    if (d == dpi) return *m;
  kept.emplace_back(dpi, std::make_unique<TextMeasures>(dpi));
  return *kept.back().second;
}

}  // namespace qorv::platform
