#pragma once
// Checks an SVG against the image it claims to reproduce by rendering it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/image.hpp"
#include "daemon/limits.hpp"
#include "daemon/png_decode.hpp"
#include "daemon/svg_emit.hpp"

namespace zorv_mivo::daemon {

// Renders `svg` with librsvg at the image's size and compares every pixel:
// - opaque source pixels: the rendered RGBA bytes must be equal;
// - transparent source pixels: nothing may be drawn there;
// - partly transparent pixels are compared in the premultiplied form in
//   which any 8-bit raster holds them: alpha equal, and each colour channel
//   one of the two 8-bit values nearest to channel * alpha / 255 (a raster
//   cannot tell straight colours apart more finely than that).
// Rendering failures count as a mismatch. Long documents are rendered in
// consecutive slices of their top-level paths onto one surface, which paints
// exactly what the whole document paints, to stay within the renderer's
// per-document element limit and its slower-than-linear loading.
bool svg_matches_image(std::string_view svg, const Image& source);

// Rows [y0, y1) of an image.
struct Band {
  std::uint32_t y0 = 0;
  std::uint32_t y1 = 0;
};

// Bands, top to bottom and together every row, for checking a document of
// these elements on up to `workers` processes at once: the whole image as one
// band where splitting does not pay, for a small document (a band's fixed
// cost, `band_fixed_bytes` of element text) or elements that span many bands
// (every band loads them whole).
std::vector<Band> plan_bands(std::span<const SvgElement> elements, ImageSize size, unsigned workers,
                             std::uint64_t band_fixed_bytes = BAND_FIXED_BYTES);

// The check of svg_matches_image on one band of an emitted document: its head,
// the elements that touch the band in document order (views of `svg`, which
// need no parsing) and its tail are rendered into the band's viewport, and
// the band's rows are compared with `rows` (width * (y1 - y0) pixels) of the
// image of `size`. Each pixel sees exactly the elements that paint it in the
// whole document, in the same order, so every band passes exactly when the
// whole document does.
bool band_matches_image(std::string_view svg, std::span<const SvgElement> elements, ImageSize size, Band band,
                        std::span<const Rgba> rows);

}  // namespace zorv_mivo::daemon
