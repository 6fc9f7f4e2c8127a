/*
 * Cuts an image into rectangles of one colour each and skips fully transparent pixels. Each row is
 * split into runs of equal colour. A run extends the rectangle directly above only when its start,
 * end and colour all match, and every other open rectangle is closed. The closed rectangles are
 * then sorted by colour into one flat list with per-colour offsets.
 */
#include "daemon/rect_merge.hpp"

#include <limits>
#include <unordered_map>

namespace zorv_mivo::daemon {
namespace {

struct Open {
  std::uint32_t x0, x1, y0;
  Rgba colour;
};

struct Closed {
  Rgba colour;
  Rect rect;
};

// Runs through the rows keeping the rectangles that are still growing;
// beyond `max_rects` it only counts.
std::vector<Closed> closed_rectangles(const Image& image, std::uint64_t max_rects, std::uint64_t& needed) {
  std::vector<Closed> closed;
  std::vector<Open> above;
  std::vector<Open> here;
  needed = 0;
  // Past max_rects the stored rectangles are freed once and only the count keeps rising, so the
  // caller learns how many rectangles a complete merge would need.
  const auto close = [&](const Open& o, std::uint32_t y_end) {
    if (++needed <= max_rects) {
      // For example, a run from x 2 to 5 opened at row 3 and closed at row 7 gives x 2, y 3, width
      // 3 and height 4.
      closed.push_back({o.colour, {o.x0, o.y0, o.x1 - o.x0, y_end - o.y0}});
    } else if (!closed.empty()) {
      std::vector<Closed>().swap(closed);
    }
  };
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const Rgba* row = image.pixels.data() + std::size_t{y} * image.width;
    std::size_t j = 0;
    for (std::uint32_t x0 = 0; x0 < image.width;) {
      const Rgba c = row[x0];
      std::uint32_t x1 = x0 + 1;
      while (x1 < image.width && row[x1] == c) ++x1;
      if (alpha(c) != 0) {
        while (j < above.size() && above[j].x0 < x0) close(above[j++], y);
        if (j < above.size() && above[j].x0 == x0 && above[j].x1 == x1 && above[j].colour == c) {
          here.push_back(above[j++]);
        } else {
          here.push_back({x0, x1, y, c});
        }
      }
      x0 = x1;
    }
    while (j < above.size()) close(above[j++], y);
    above.swap(here);
    here.clear();
  }
  for (const auto& o : above) close(o, image.height);
  return closed;
}

// Groups the rectangles by colour.
Shapes group_by_colour(const Image& image, const std::vector<Closed>& closed) {
  Shapes shapes;
  shapes.width = image.width;
  shapes.height = image.height;
  // Counting sort by colour keeps each colour's rectangles in completion order.
  std::unordered_map<Rgba, std::uint32_t> index;
  std::vector<std::uint32_t> colour_of(closed.size());
  std::vector<std::uint32_t> count;
  for (std::size_t i = 0; i < closed.size(); ++i) {
    const auto [it, added] = index.try_emplace(closed[i].colour, static_cast<std::uint32_t>(shapes.colours.size()));
    if (added) {
      shapes.colours.push_back(closed[i].colour);
      count.push_back(0);
    }
    colour_of[i] = it->second;
    ++count[it->second];
  }
  // first gets one more entry than there are colours, and colour c owns rects[first[c],
  // first[c+1]). With closed colours A, B, A, the counts are 2 and 1, so first is 0, 2, 3.
  shapes.first.assign(shapes.colours.size() + 1, 0);
  for (std::size_t c = 0; c < count.size(); ++c) shapes.first[c + 1] = shapes.first[c] + count[c];
  std::vector<std::uint32_t> next(shapes.first.begin(), shapes.first.end() - 1);
  shapes.rects.resize(closed.size());
  for (std::size_t i = 0; i < closed.size(); ++i) shapes.rects[next[colour_of[i]]++] = closed[i].rect;
  return shapes;
}

}  // namespace

Shapes merge_rectangles(const Image& image) {
  return merge_rectangles(image, std::numeric_limits<std::uint64_t>::max()).shapes;
}

BoundedMerge merge_rectangles(const Image& image, std::uint64_t max_rects) {
  BoundedMerge result;
  const auto closed = closed_rectangles(image, max_rects, result.needed);
  result.complete = result.needed <= max_rects;
  // An incomplete merge keeps the image size but has no colours or rectangles, and first holds
  // only its single leading zero.
  result.shapes = result.complete ? group_by_colour(image, closed) : Shapes{image.width, image.height, {}, {0}, {}};
  return result;
}

}  // namespace zorv_mivo::daemon
