#pragma once
// Traces the outlines of the regions one colour covers in an image.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "daemon/image.hpp"
#include "daemon/rect_merge.hpp"

namespace zorv_mivo::daemon {

struct Corner {
  std::int32_t x, y;
};

// Follows pixel edges between a colour's pixels and all others (or between
// opaque pixels and the rest). Each outline
// is a closed loop of corners on the pixel grid, the first edge going right
// and edges alternating horizontal and vertical; the colour's pixels lie on
// the right-hand side of every edge (y grows downwards), so outer boundaries
// turn clockwise and holes anticlockwise and the loops fill the colour's
// pixels exactly under the nonzero rule. Where two pixels of the colour touch
// only at a corner, one loop runs through both.
class OutlineTracer {
 public:
  using OnOutline = std::function<void(std::span<const Corner>)>;

  explicit OutlineTracer(const Image& image);

  // Calls `on_outline` once per outline of the pixels equal to `colour`,
  // given `rects`, that colour's rectangles from merge_rectangles of the
  // same image (every outline starts on a rectangle's top row).
  void trace(Rgba colour, std::span<const Rect> rects, const OnOutline& on_outline);

  // The same for the region of all opaque pixels, given `shapes`, the
  // merge_rectangles of the same image. Use a tracer of its own for it.
  void trace_opaque(const Shapes& shapes, const OnOutline& on_outline);

 private:
  bool inside(std::int64_t x, std::int64_t y) const;
  void trace_from(std::span<const Rect> rects, const OnOutline& on_outline);
  void follow(std::int32_t x, std::int32_t y);

  const Image& image_;
  bool opaque_ = false;  // the region is every opaque pixel, not one colour
  Rgba colour_ = 0;
  std::vector<bool> top_done_;  // per pixel: its top edge belongs to an outline already traced
  std::vector<Corner> corners_;
};

}  // namespace zorv_mivo::daemon
