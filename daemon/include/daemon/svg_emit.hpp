#pragma once
// Writes shapes as an SVG document that reproduces the image pixel for pixel.
#include <string>

#include "daemon/image.hpp"
#include "daemon/rect_merge.hpp"

namespace zorv_mivo::daemon {

// One <path> per colour of `shapes`, which merge_rectangles made from
// `image`. Its data is the outlines of the colour's regions (holes wind the
// other way, so the default nonzero fill leaves them empty) with integer
// coordinates, each subpath left open because filling closes it, moves and
// edges relative or absolute, whichever is shorter; or the colour's
// rectangles as subpaths of three edges when those take fewer characters,
// so the document is never longer than the rectangles alone. The opaque
// colour with the most rectangle text comes first and, where that is
// shorter, covers every opaque pixel (the outline of all of them), the other
// opaque colours painting over it. Partial alpha becomes the shortest
// fill-opacity that both librsvg and the web view turn back into the same
// 8-bit alpha. Width, height and viewBox equal the image, and
// shape-rendering="crispEdges" keeps renderers from blending pixel edges.
std::string emit_svg(const Shapes& shapes, const Image& image);

}  // namespace zorv_mivo::daemon
