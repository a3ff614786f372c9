#include "platform/canvas/text_layouts.h"

#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/canvas/layout_index.h"
#include "platform/text/cp1252.h"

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
inline bool same_bytes(std::string_view a, std::string_view b) {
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
        if (same_bytes(e.text, text)) return &e.extent;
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

// fontconfig would alias Arial too; naming the metric twin keeps layouts equal where the alias
// configuration is missing.
const char* family_of(const std::string& name) {
  if (name == "Arial" || name.empty()) return "Liberation Sans";
  return name.c_str();
}

PangoAlignment alignment_of(int align) {
  return align == 1 ? PANGO_ALIGN_CENTER : align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
}

TextExtent extent_of(PangoLayout* l) {
  TextExtent e;
  pango_layout_get_pixel_size(l, &e.width, &e.height);
  e.lines = std::max(1, pango_layout_get_line_count(l));
  return e;
}

constexpr size_t kMaxFonts = 64;
constexpr size_t kMaxSpaces = 16;
constexpr uint32_t kNone = UINT32_MAX;

}  // namespace

TextSpace text_space_of(cairo_t* cr, int dpi) {
  TextSpace s;
  s.dpi = dpi;
  cairo_surface_t* target = cairo_get_target(cr);
  s.target = static_cast<int>(cairo_surface_get_type(target));
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_surface_get_font_options(target, fo);
  s.options = cairo_font_options_hash(fo);
  cairo_font_options_destroy(fo);
  take_transformation(cr, s);
  return s;
}

void take_transformation(cairo_t* cr, TextSpace& space) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  space.xx = m.xx;
  space.yx = m.yx;
  space.xy = m.xy;
  space.yy = m.yy;
}

// What a layout depends on: the face, its size and weight (not its colour).
struct TextLayouts::FontMeasures {
  std::string name;
  int size_pt = 0;
  bool bold = false;
  uint64_t hash = 0;
  PangoFontDescription* desc = nullptr;
  ExtentTable lines;                                  // on one line, by text
  std::unordered_map<std::string, TextExtent> wrapped;  // by width and text
  std::optional<int> baseline;
  FontMeasures() = default;
  FontMeasures(const FontMeasures&) = delete;
  FontMeasures& operator=(const FontMeasures&) = delete;
  ~FontMeasures() {
    if (desc) pango_font_description_free(desc);
  }
};

// A layout kept, in a list from the one used last to the one used longest ago.
struct TextLayouts::Entry {
  Laid laid;
  std::string text;  // Windows-1252
  std::string font_name;
  int size_pt = 0;
  bool bold = false;
  int width = -1;
  int align = 0;
  uint64_t key = 0;
  uint32_t older = kNone, newer = kNone;
};

struct TextLayouts::Impl {
  int dpi = 96;
  size_t max_kept = 0, layouts_kept = 0;
  PangoContext* context = nullptr;
  std::vector<std::unique_ptr<FontMeasures>> fonts;
  FontMeasures* last = nullptr;
  std::vector<Entry> entries;
  LayoutIndex index;  // by key; a key two entries share finds the later
  uint32_t newest = kNone, oldest = kNone;
  std::string key;

  static bool same(const FontMeasures& m, const Font& f) {
    return m.size_pt == f.size_pt && m.bold == f.bold && same_bytes(m.name, f.name);
  }

  void unlink(uint32_t i) {
    Entry& e = entries[i];
    if (e.older != kNone) entries[e.older].newer = e.newer;
    else oldest = e.newer;
    if (e.newer != kNone) entries[e.newer].older = e.older;
    else newest = e.older;
    e.older = e.newer = kNone;
  }
  void make_newest(uint32_t i) {
    Entry& e = entries[i];
    e.older = newest;
    e.newer = kNone;
    if (newest != kNone) entries[newest].newer = i;
    newest = i;
    if (oldest == kNone) oldest = i;
  }
};

TextLayouts::TextLayouts(cairo_t* cr, int dpi, size_t max_kept, size_t layouts_kept) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.dpi = dpi;
  d.max_kept = max_kept;
  d.layouts_kept = std::max<size_t>(layouts_kept, 1);
  d.context = pango_cairo_create_context(cr);
  // Unhinted metrics: the same text measures the same on a PDF page and in a picture.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(d.context, fo);
  cairo_font_options_destroy(fo);
  pango_cairo_update_context(cr, d.context);
}

TextLayouts::~TextLayouts() {
  for (Entry& e : impl_->entries)
    if (e.laid.layout) g_object_unref(e.laid.layout);
  g_object_unref(impl_->context);
}

TextLayouts::FontMeasures& TextLayouts::font_of(const Font& f) {
  Impl& d = *impl_;
  // Mostly the font of the call before.
  if (d.last && Impl::same(*d.last, f)) return *d.last;
  for (auto& m : d.fonts)
    if (Impl::same(*m, f)) return *(d.last = m.get());
  if (d.fonts.size() >= kMaxFonts) d.fonts.clear();
  auto m = std::make_unique<FontMeasures>();
  m->name = f.name;
  m->size_pt = f.size_pt;
  m->bold = f.bold;
  m->hash = mix(text_hash(f.name), static_cast<uint64_t>(f.size_pt) * 2 + (f.bold ? 1 : 0));
  m->desc = pango_font_description_new();
  pango_font_description_set_family(m->desc, family_of(f.name));
  pango_font_description_set_weight(m->desc, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // Windows makes a point size a character height of pt x dpi / 72 pixels, rounded.
  const int pixels = static_cast<int>(std::nearbyint(f.size_pt * d.dpi / 72.0));
  pango_font_description_set_absolute_size(m->desc, pixels * PANGO_SCALE);
  d.fonts.push_back(std::move(m));
  return *(d.last = d.fonts.back().get());
}

const TextLayouts::Laid& TextLayouts::lay_out(const Font& f, std::string_view text, int width, int align) {
  Impl& d = *impl_;
  FontMeasures& m = font_of(f);
  const uint64_t key = mix(mix(text_hash(text), m.hash), static_cast<uint64_t>(static_cast<int64_t>(width)));
  if (const uint32_t i = d.index.find(key); i != kNone) {
    Entry& e = d.entries[i];
    if (e.width == width && e.size_pt == f.size_pt && e.bold == f.bold && same_bytes(e.text, text) &&
        same_bytes(e.font_name, f.name)) {
      d.unlink(i);
      d.make_newest(i);
      // A single line without a width to align in lies alike whatever its alignment.
      if (e.align != align && !(width < 0 && e.laid.extent.lines == 1)) {
        pango_layout_set_alignment(e.laid.layout, alignment_of(align));
        e.align = align;
        e.laid.extent = extent_of(e.laid.layout);
      }
      return e.laid;
    }
  }
  Entry& e = new_entry(key);
  fill(e, m, f, text, width, align);
  return e.laid;
}

TextLayouts::Entry& TextLayouts::new_entry(uint64_t key) {
  Impl& d = *impl_;
  uint32_t i;
  // Room for all at once: an entry found stays where it is while another is made.
  if (d.entries.empty()) {
    d.entries.reserve(d.layouts_kept);
    d.index.reserve(d.layouts_kept);
  }
  if (d.entries.size() < d.layouts_kept) {
    i = static_cast<uint32_t>(d.entries.size());
    d.entries.emplace_back();
  } else {
    i = d.oldest;
    d.unlink(i);
    d.index.erase(d.entries[i].key, i);
  }
  d.make_newest(i);
  d.index.set(key, i);
  d.entries[i].key = key;
  return d.entries[i];
}

void TextLayouts::fill(Entry& e, FontMeasures& m, const Font& f, std::string_view text, int width, int align) {
  Impl& d = *impl_;
  if (!e.laid.layout) e.laid.layout = pango_layout_new(d.context);
  PangoLayout* l = e.laid.layout;
  pango_layout_set_font_description(l, m.desc);
  // Plain ASCII is its own UTF-8: most texts are.
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    pango_layout_set_text(l, text.empty() ? "" : text.data(), static_cast<int>(text.size()));
  } else {
    const std::string utf8 = cp1252_to_utf8(text);
    pango_layout_set_text(l, utf8.data(), static_cast<int>(utf8.size()));
  }
  if (width >= 0) {
    pango_layout_set_width(l, width * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD);
  } else {
    pango_layout_set_width(l, -1);
  }
  pango_layout_set_alignment(l, alignment_of(align));
  e.text.assign(text);
  e.font_name = f.name;
  e.size_pt = f.size_pt;
  e.bold = f.bold;
  e.width = width;
  e.align = align;
  e.laid.extent = extent_of(l);
}

TextExtent TextLayouts::line_extent(FontMeasures& m, const Font& f, std::string_view text) {
  const uint64_t h = text_hash(text);
  if (const TextExtent* e = m.lines.find(text, h)) return *e;
  const TextExtent e = lay_out(f, text, -1, 0).extent;
  if (m.lines.size() >= impl_->max_kept) m.lines.clear();
  m.lines.insert(text, h, e);
  return e;
}

TextExtent TextLayouts::measure(const Font& f, std::string_view text, int width) {
  FontMeasures& m = font_of(f);
  const TextExtent e = line_extent(m, f, text);
  // A text whose one line fits the width is not broken: its wrapped layout is that line.
  if (width < 0 || (e.lines == 1 && e.width <= width)) return e;
  return measure_wrapped(m, f, text, width);
}

TextExtent TextLayouts::measure_wrapped(FontMeasures& m, const Font& f, std::string_view text, int width) {
  Impl& d = *impl_;
  d.key.assign(fmt::format_int(width).c_str());
  d.key += '\x01';
  d.key.append(text);
  if (auto it = m.wrapped.find(d.key); it != m.wrapped.end()) return it->second;
  const TextExtent e = lay_out(f, text, width, 0).extent;
  if (m.wrapped.size() >= d.max_kept) m.wrapped.clear();
  m.wrapped.emplace(d.key, e);
  return e;
}

int TextLayouts::baseline(const Font& f) {
  FontMeasures& m = font_of(f);
  if (!m.baseline) m.baseline = pango_layout_get_baseline(lay_out(f, "H", -1, 0).layout) / PANGO_SCALE;
  return *m.baseline;
}

std::vector<std::string> TextLayouts::lines(const Font& f, std::string_view text, int width) {
  PangoLayout* l = lay_out(f, text, std::max(width, 1), 0).layout;
  const std::string utf8 = pango_layout_get_text(l);
  std::vector<std::string> out;
  for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
    const auto* line = static_cast<PangoLayoutLine*>(it->data);
    std::string part = utf8.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length));
    while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.pop_back();
    out.push_back(utf8_to_cp1252(part));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

void TextLayouts::let_go() {
  Impl& d = *impl_;
  for (Entry& e : d.entries)
    if (e.laid.layout) g_object_unref(e.laid.layout);
  std::vector<Entry>().swap(d.entries);
  d.index.clear();
  d.newest = d.oldest = kNone;
}

namespace {

struct KeptSpace {
  TextSpace space;
  std::unique_ptr<TextLayouts> layouts;
};

std::vector<KeptSpace>& kept_spaces() {
  thread_local std::vector<KeptSpace> kept;
  return kept;
}

}  // namespace

TextLayouts& thread_text_layouts(const TextSpace& space, cairo_t* cr) {
  std::vector<KeptSpace>& kept = kept_spaces();
  thread_local size_t last = 0;
  if (last < kept.size() && kept[last].space == space) return *kept[last].layouts;
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i].space == space) return *kept[last = i].layouts;
  if (kept.size() >= kMaxSpaces) kept.clear();
  kept.push_back({space, std::make_unique<TextLayouts>(cr, space.dpi)});
  last = kept.size() - 1;
  return *kept.back().layouts;
}

void let_go_of_thread_layouts() {
  for (KeptSpace& k : kept_spaces()) k.layouts->let_go();
}

}  // namespace qorv::platform
