// RTF pages as pictures: each page is drawn on a cairo image surface, encoded as PNG and written
// as a hex picture in a section of its own with the paper size, the left margin and the
// orientation. Only the current page's image is kept.
#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "platform/canvas/cairo_canvas.h"
#include "platform/canvas/page_document.h"

namespace qorv::platform {

namespace {

constexpr double kTwipsPerMm = 1440.0 / 25.4;
constexpr int kScale = 2;  // picture pixels per canvas pixel

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

class RtfDocument : public PageDocument {
 public:
  RtfDocument(std::FILE* f, const PageSetup& setup) : file_(f), setup_(setup) {
    put("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n");
    start_page();
  }
  ~RtfDocument() override {
    drop_page();
    let_go_of_thread_layouts();
    if (file_) std::fclose(file_);
  }

  Canvas& canvas() override { return *canvas_; }

  void new_page() override {
    Font f = canvas_->font();
    Pen p = canvas_->pen();
    Brush b = canvas_->brush();
    end_page();
    start_page();
    canvas_->set_font(f);
    canvas_->set_pen(p);
    canvas_->set_brush(b);
  }

  void set_landscape(bool on) override {
    if (on == setup_.landscape) return;
    setup_.landscape = on;
    if (!canvas_->drawn()) {
      drop_page();
      start_page();
    }
  }

  double page_width_mm() const override { return setup_.landscape ? setup_.height_mm : setup_.width_mm; }
  double page_height_mm() const override { return setup_.landscape ? setup_.width_mm : setup_.height_mm; }
  double left_margin_mm() const override { return setup_.left_margin_mm; }
  int input_dpi() const override { return setup_.dpi; }

  bool finish(std::string* err) override {
    end_page();
    let_go_of_thread_layouts();
    put("}\n");
    bool ok = !failed_ && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok && err) *err = error_.empty() ? "write failed" : error_;
    return ok;
  }

 private:
  void put(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), file_) != s.size()) failed_ = true;
  }

  int width_px() const {
    return static_cast<int>(std::floor((page_width_mm() - setup_.left_margin_mm) * setup_.dpi / 25.4));
  }
  int height_px() const { return static_cast<int>(std::floor(page_height_mm() * setup_.dpi / 25.4)); }

  void start_page() {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px() * kScale, height_px() * kScale);
    cr_ = cairo_create(surface_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    cairo_scale(cr_, kScale, kScale);
    canvas_ = std::make_unique<CairoCanvas>(cr_, setup_.dpi);
  }

  void drop_page() {
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    cr_ = nullptr;
    surface_ = nullptr;
  }

  void end_page() {
    if (!surface_) return;
    cairo_surface_flush(surface_);
    std::string png;
    if (cairo_surface_write_to_png_stream(surface_, append_bytes, &png) != CAIRO_STATUS_SUCCESS) {
      failed_ = true;
      error_ = "page picture could not be encoded";
    }
    long pw = std::lround(page_width_mm() * kTwipsPerMm);
    long ph = std::lround(page_height_mm() * kTwipsPerMm);
    long ml = std::lround(setup_.left_margin_mm * kTwipsPerMm);
    std::string head;
    if (pages_ > 0) head += "\\sect";
    head += "\\sectd\\sbkpage";
    if (setup_.landscape) head += "\\lndscpsxn";
    head += "\\pgwsxn" + std::to_string(pw) + "\\pghsxn" + std::to_string(ph) + "\\marglsxn" +
            std::to_string(ml) + "\\margrsxn0\\margtsxn0\\margbsxn0\\headery0\\footery0\n";
    if (pages_ == 0) {
      // The document's own paper, for readers that look only there.
      head = (setup_.landscape ? "\\landscape" : std::string()) + "\\paperw" + std::to_string(pw) +
             "\\paperh" + std::to_string(ph) + "\\margl" + std::to_string(ml) +
             "\\margr0\\margt0\\margb0\n" + head;
    }
    head += "\\pard\\plain\\sl0\\sa0\\sb0{\\pict\\pngblip\\picw" + std::to_string(width_px() * kScale) +
            "\\pich" + std::to_string(height_px() * kScale) + "\\picwgoal" + std::to_string(width_px() * 15) +
            "\\pichgoal" + std::to_string(height_px() * 15) + "\n";
    put(head);
    static const char* hex = "0123456789abcdef";
    std::string line;
    line.reserve(130);
    for (size_t i = 0; i < png.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(png[i]);
      line += hex[b >> 4];
      line += hex[b & 15];
      if (line.size() >= 128) {
        line += '\n';
        put(line);
        line.clear();
      }
    }
    line += "\n}\\par\n";
    put(line);
    ++pages_;
    drop_page();
  }

  std::FILE* file_;
  PageSetup setup_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::unique_ptr<CairoCanvas> canvas_;
  int pages_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<PageDocument> open_rtf_document(const std::string& path, const PageSetup& setup,
                                                std::string* err) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (err) *err = "cannot create " + path;
    return nullptr;
  }
  return std::make_unique<RtfDocument>(f, setup);
}

}  // namespace qorv::platform
