#include "daemon/engine.hpp"

#include <future>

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
  // The PDF and the verification are independent and both slow on images
  // with many colours: run them side by side.
  auto pdf = std::async(std::launch::async, [&shapes] { return emit_pdf(shapes); });
  Conversion result{emit_svg(shapes, *image), {}, false};
  result.passed = svg_matches_image(result.svg, *image);
  auto written = pdf.get();
  if (!written) return written.error();
  result.pdf = *std::move(written);
  return result;
}

Outcome<Conversion> stub_convert(std::string_view) {
  // Made once: the stub answers every request with the same documents.
  static const Conversion blank = [] {
    const Image transparent{1, 1, {0}};
    const auto empty = merge_rectangles(transparent);
    auto pdf = emit_pdf(empty);
    return Conversion{emit_svg(empty, transparent), pdf ? *pdf : std::string(), true};
  }();
  return blank;
}

}  // namespace zorv_mivo::daemon
