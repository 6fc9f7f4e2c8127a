#pragma once
// Checks an SVG against the image it claims to reproduce by rendering it.
#include <string_view>

#include "daemon/image.hpp"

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

}  // namespace zorv_mivo::daemon
