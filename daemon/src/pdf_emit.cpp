#include "daemon/pdf_emit.hpp"

#include <cairo-pdf.h>

#include <memory>

#include "cairo_handles.hpp"

namespace zorv_mivo::daemon {
namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void draw(cairo_t* cr, const Shapes& shapes) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    const Rgba colour = shapes.colours[c];
    cairo_set_source_rgba(cr, red(colour) / 255.0, green(colour) / 255.0, blue(colour) / 255.0, alpha(colour) / 255.0);
    for (auto i = shapes.first[c]; i < shapes.first[c + 1]; ++i) {
      const Rect& r = shapes.rects[i];
      cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    }
    cairo_fill(cr);
  }
}

}  // namespace

Outcome<std::string> emit_pdf(const Shapes& shapes) {
  std::string pdf;
  {
    SurfaceHandle surface(
        cairo_pdf_surface_create_for_stream(append, &pdf, shapes.width, shapes.height));
    ContextHandle cr(cairo_create(surface.get()));
    draw(cr.get(), shapes);
    cairo_surface_finish(surface.get());  // writes the trailer into `pdf`
    if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
      return ApiError{500, std::string("cannot write the PDF: ") + cairo_status_to_string(status)};
    }
  }
  return pdf;
}

}  // namespace zorv_mivo::daemon
