#include "daemon/outline.hpp"

namespace zorv_mivo::daemon {
namespace {

// Headings in clockwise order, so a right turn adds one.
enum Heading { EAST, SOUTH, WEST, NORTH };

constexpr std::int32_t STEP_X[] = {1, 0, -1, 0};
constexpr std::int32_t STEP_Y[] = {0, 1, 0, -1};

// Offsets from a vertex to the pixels ahead-left and ahead-right of a heading.
constexpr std::int32_t LEFT_X[] = {0, 0, -1, -1};
constexpr std::int32_t LEFT_Y[] = {-1, 0, 0, -1};
constexpr std::int32_t RIGHT_X[] = {0, -1, -1, 0};
constexpr std::int32_t RIGHT_Y[] = {0, 0, -1, -1};

}  // namespace

OutlineTracer::OutlineTracer(const Image& image) : image_(image), top_done_(std::size_t{image.width} * image.height) {}

bool OutlineTracer::inside(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return false;
  const Rgba p = image_.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return opaque_ ? alpha(p) == 255 : p == colour_;
}

// Walks from the top-left corner of pixel (x, y), whose top edge is an
// unvisited outline edge, until that edge comes round again. At each vertex
// the walk turns left when the pixel ahead-left is the colour's, goes on
// when only the one ahead-right is, and turns right otherwise.
void OutlineTracer::follow(std::int32_t x, std::int32_t y) {
  corners_.clear();
  corners_.push_back({x, y});
  std::int32_t vx = x;
  std::int32_t vy = y;
  int heading = EAST;
  for (;;) {
    if (heading == EAST) top_done_[static_cast<std::size_t>(vy) * image_.width + static_cast<std::size_t>(vx)] = true;
    vx += STEP_X[heading];
    vy += STEP_Y[heading];
    int next = (heading + 1) % 4;
    if (inside(vx + LEFT_X[heading], vy + LEFT_Y[heading])) {
      next = (heading + 3) % 4;
    } else if (inside(vx + RIGHT_X[heading], vy + RIGHT_Y[heading])) {
      next = heading;
    }
    if (vx == x && vy == y && next == EAST) return;
    if (next != heading) corners_.push_back({vx, vy});
    heading = next;
  }
}

void OutlineTracer::trace(Rgba colour, std::span<const Rect> rects, const OnOutline& on_outline) {
  opaque_ = false;
  colour_ = colour;
  trace_from(rects, on_outline);
}

void OutlineTracer::trace_opaque(const Shapes& shapes, const OnOutline& on_outline) {
  opaque_ = true;
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    if (alpha(shapes.colours[c]) != 255) continue;
    trace_from(shapes.rects_of(c), on_outline);
  }
}

void OutlineTracer::trace_from(std::span<const Rect> rects, const OnOutline& on_outline) {
  for (const Rect& r : rects) {
    const auto y = static_cast<std::int32_t>(r.y);
    for (auto x = static_cast<std::int32_t>(r.x); x < static_cast<std::int32_t>(r.x + r.w); ++x) {
      if (top_done_[static_cast<std::size_t>(y) * image_.width + static_cast<std::size_t>(x)] || inside(x, y - 1)) {
        continue;
      }
      // Start where this straight run of top edges begins, so the start is a corner.
      auto start = x;
      while (inside(start - 1, y) && !inside(start - 1, y - 1)) --start;
      follow(start, y);
      on_outline(corners_);
    }
  }
}

}  // namespace zorv_mivo::daemon
