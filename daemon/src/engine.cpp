#include "daemon/engine.hpp"

#include "daemon/pdf_emit.hpp"
#include "daemon/png_decode.hpp"
#include "daemon/rect_merge.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"

namespace zorv_mivo::daemon {

Outcome<Conversion> convert_png(std::string_view png) {
  auto image = decode_png(png);
  if (!image) return image.error();
  const auto shapes = merge_rectangles(*image);
  auto pdf = emit_pdf(shapes);
  if (!pdf) return pdf.error();
  Conversion result{emit_svg(shapes), *std::move(pdf), false};
  result.passed = svg_matches_image(result.svg, *image);
  return result;
}

Outcome<Conversion> stub_convert(std::string_view) {
  // Made once: the stub answers every request with the same documents.
  static const Conversion blank = [] {
    const Shapes empty{1, 1, {}, {0}, {}};
    auto pdf = emit_pdf(empty);
    return Conversion{emit_svg(empty), pdf ? *pdf : std::string(), true};
  }();
  return blank;
}

}  // namespace zorv_mivo::daemon
