// Documents of drawn pages: PDF, RTF (texts, rules and boxes placed as drawn, charts as pictures)
// and a PNG image, each giving a
// canvas for the page being drawn. Page sizes are in millimetres; the canvas's x 0 lies at the
// left margin and its unit is a pixel at the document's input resolution.
#pragma once
#include <memory>
#include <string>

#include "platform/canvas/canvas.h"

namespace qorv::platform {

struct PageSetup {
  double width_mm = 210.0;  // of the portrait page
  double height_mm = 297.000254000508;
  double left_margin_mm = 5.0;
  int dpi = 96;
  bool landscape = false;
};

class PageDocument {
 public:
  virtual ~PageDocument() = default;
  // The canvas of the current page; valid until the next new_page or finish.
  virtual Canvas& canvas() = 0;
  // Ends the current page and starts the next one (in the orientation then set).
  virtual void new_page() = 0;
  // Takes effect for the current page when nothing is drawn on it yet, else for the next.
  virtual void set_landscape(bool on) = 0;
  // The page as the engine sees it now (width and height swapped in landscape).
  virtual double page_width_mm() const = 0;
  virtual double page_height_mm() const = 0;
  virtual double left_margin_mm() const = 0;
  virtual int input_dpi() const = 0;
  // Ends the last page and closes the file; false with *err when anything failed on the way.
  virtual bool finish(std::string* err) = 0;
};

// A PDF file of A4-like pages; nullptr with *err when the file cannot be opened.
std::unique_ptr<PageDocument> open_pdf_document(const std::string& path, const PageSetup& setup,
                                                std::string* err);
// An RTF file of the drawn pages with their paper size, margin and orientation: texts in frames
// and rules and boxes as shapes, each where it was drawn; the figures (between begin_figure and
// end_figure) and turned texts as PNG pictures. The pages wait in a temporary file until the
// head is written.
std::unique_ptr<PageDocument> open_rtf_document(const std::string& path, const PageSetup& setup,
                                                std::string* err);

// A picture drawn on a white canvas of the given pixel size, saved as PNG.
class PngImage {
 public:
  PngImage(int width_px, int height_px, int dpi = 96);
  ~PngImage();
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  Canvas& canvas();
  // The PNG bytes of what is drawn; empty when encoding failed.
  std::string png() const;
  bool save(const std::string& path, std::string* err) const;
  // The colour of a pixel as a Windows colour number (white outside the picture).
  WinColor pixel(int x, int y) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::platform
