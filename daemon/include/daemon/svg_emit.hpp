#pragma once
// Writes shapes as an SVG document that reproduces the image pixel for pixel.
#include <cstdint>
#include <string>
#include <vector>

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

// One element of an emitted document: where its text lies and the pixel rows
// [y0, y1) it paints, so a band of rows can be rendered from the elements
// that touch it without parsing the text. (Offsets fit 32 bits: the text of
// the largest image allowed stays under 3 GB.)
struct SvgElement {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t y0 = 0;
  std::uint32_t y1 = 0;
};

// The text of emit_svg and its elements in document order: the text before
// the first is the head (the start tag), the text after the last the tail.
struct LaidOutSvg {
  std::string text;
  std::vector<SvgElement> elements;
};
LaidOutSvg emit_laid_out_svg(const Shapes& shapes, const Image& image);

}  // namespace zorv_mivo::daemon
