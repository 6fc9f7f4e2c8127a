#pragma once
// Covers the visible pixels of an image with rectangles of one colour each.
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/image.hpp"

namespace zorv_mivo::daemon {

struct Rect {
  std::uint32_t x, y, w, h;
};

// Rectangles grouped by colour: colour i owns rects[first[i] .. first[i + 1]).
// Colours appear in the order their first rectangle was completed.
struct Shapes {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgba> colours;
  std::vector<std::uint32_t> first;  // colours.size() + 1 offsets
  std::vector<Rect> rects;

  std::span<const Rect> rects_of(std::size_t colour) const {
    return {rects.data() + first[colour], first[colour + 1] - first[colour]};
  }
};

// Each row is cut into runs of equal RGBA; a run continues the rectangle
// above it when both span the same columns in the same colour. Pixels with
// alpha 0 are left uncovered. The rectangles never overlap and together
// cover exactly the pixels with alpha above 0. Linear in the pixel count.
Shapes merge_rectangles(const Image& image);

// The same, but stops storing rectangles once more than `max_rects` are
// needed, so the memory it takes stays bounded; it still counts them all.
struct BoundedMerge {
  Shapes shapes;             // empty of rectangles unless complete
  std::uint64_t needed = 0;  // rectangles the image needs
  bool complete = false;
};
BoundedMerge merge_rectangles(const Image& image, std::uint64_t max_rects);

}  // namespace zorv_mivo::daemon
