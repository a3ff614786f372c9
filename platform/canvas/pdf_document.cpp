// PDF pages on cairo's PDF surface. The canvas unit is a pixel at the input resolution; cairo's
// unit is the point, so the context is scaled by 72 / dpi and moved right by the left margin.
// cairo writes each page's content as the page ends, so memory stays flat as pages grow.
#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/canvas/cairo_canvas.h"
#include "platform/canvas/page_document.h"

namespace qorv::platform {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

class PdfDocument : public PageDocument {
 public:
  PdfDocument(cairo_surface_t* s, const PageSetup& setup) : surface_(s), setup_(setup) {
    cr_ = cairo_create(surface_);
    apply_size();
    canvas_ = std::make_unique<CairoCanvas>(cr_, setup_.dpi);
  }
  ~PdfDocument() override {
    canvas_.reset();
    let_go_of_thread_layouts();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }

  Canvas& canvas() override { return *canvas_; }

  void new_page() override {
    cairo_show_page(cr_);
    canvas_->take_drawn();
    apply_size();
  }

  void set_landscape(bool on) override {
    setup_.landscape = on;
    // cairo takes a new size only for a page not yet drawn on.
    if (!canvas_->drawn()) apply_size();
  }

  double page_width_mm() const override { return setup_.landscape ? setup_.height_mm : setup_.width_mm; }
  double page_height_mm() const override { return setup_.landscape ? setup_.width_mm : setup_.height_mm; }
  double left_margin_mm() const override { return setup_.left_margin_mm; }
  int input_dpi() const override { return setup_.dpi; }

  bool finish(std::string* err) override {
    canvas_.reset();
    let_go_of_thread_layouts();
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    cairo_status_t st = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (st != CAIRO_STATUS_SUCCESS) {
      if (err) *err = cairo_status_to_string(st);
      return false;
    }
    return true;
  }

 private:
  void apply_size() {
    cairo_pdf_surface_set_size(surface_, page_width_mm() * kPointsPerMm, page_height_mm() * kPointsPerMm);
    cairo_identity_matrix(cr_);
    cairo_scale(cr_, 72.0 / setup_.dpi, 72.0 / setup_.dpi);
    cairo_translate(cr_, setup_.left_margin_mm * setup_.dpi / 25.4, 0);
  }

  cairo_surface_t* surface_;
  cairo_t* cr_ = nullptr;
  PageSetup setup_;
  std::unique_ptr<CairoCanvas> canvas_;
};

}  // namespace

std::unique_ptr<PageDocument> open_pdf_document(const std::string& path, const PageSetup& setup,
                                                std::string* err) {
  double w = (setup.landscape ? setup.height_mm : setup.width_mm) * kPointsPerMm;
  double h = (setup.landscape ? setup.width_mm : setup.height_mm) * kPointsPerMm;
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    if (err) *err = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "Qorvane");
  return std::make_unique<PdfDocument>(s, setup);
}

}  // namespace qorv::platform
