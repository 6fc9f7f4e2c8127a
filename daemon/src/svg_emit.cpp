#include "daemon/svg_emit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "daemon/outline.hpp"

namespace zorv_mivo::daemon {
namespace {

int decimal_length(std::int64_t v) {
  int n = v < 0 ? 2 : 1;
  for (std::uint64_t u = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v); u >= 10; u /= 10) ++n;
  return n;
}

// Characters a pair of numbers takes: a second number needs a separator
// unless its minus sign serves as one.
int pair_length(std::int64_t a, std::int64_t b) { return decimal_length(a) + (b >= 0 ? 1 : 0) + decimal_length(b); }

// Appends through a fixed-size scratch buffer: no allocation per number.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }

  void text(std::string_view s) { out_ += s; }
  void text(char c) { out_ += c; }
  void number(std::int64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
  }
  void pair(std::int64_t a, std::int64_t b) {
    number(a);
    if (b >= 0) out_ += ' ';
    number(b);
  }
  std::size_t size() const { return out_.size(); }
  void truncate(std::size_t size) { out_.resize(size); }
  void erase(std::size_t at, std::size_t n) { out_.erase(at, n); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Counts what a Writer would append, for choosing between two encodings.
class Counter {
 public:
  void text(std::string_view s) { n_ += s.size(); }
  void text(char) { ++n_; }
  void number(std::int64_t v) { n_ += static_cast<std::size_t>(decimal_length(v)); }
  void pair(std::int64_t a, std::int64_t b) { n_ += static_cast<std::size_t>(pair_length(a, b)); }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_ = 0;
};

void hex_colour(Writer& w, Rgba c) {
  static constexpr char HEX[] = "0123456789abcdef";
  const std::uint8_t ch[3] = {red(c), green(c), blue(c)};
  const bool shorthand = (ch[0] >> 4) == (ch[0] & 15) && (ch[1] >> 4) == (ch[1] & 15) && (ch[2] >> 4) == (ch[2] & 15);
  w.text('#');
  for (auto v : ch) {
    w.text(HEX[v >> 4]);
    if (!shorthand) w.text(HEX[v & 15]);
  }
}

constexpr std::int64_t pow10(int n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

// Opacities that both renderers turn into 8-bit alpha `a`: cairo (librsvg)
// keeps round(v * 65535) and drops its low byte, the web view rounds v * 255.
// The shortest decimal inside both ranges, without its leading zero.
void opacity(Writer& w, std::uint8_t a) {
  const double low = std::max((256.0 * a - 0.5) / 65535, (a - 0.5) / 255);
  const double high = std::min((256.0 * a + 255.5) / 65535, (a + 0.5) / 255);
  for (int digits = 1;; ++digits) {
    const auto scale = static_cast<double>(pow10(digits));
    // Whole steps of 1/scale strictly inside (low, high), the ends left out
    // for float rounding.
    const auto k = static_cast<std::int64_t>(std::floor(low * scale)) + 1;
    if (static_cast<double>(k) < high * scale) {
      w.text('.');
      for (int d = digits - 1; d >= 0; --d) w.text(static_cast<char>('0' + k / pow10(d) % 10));
      return;
    }
  }
}

// A move to (x, y) from the pen at (px, py), relative when that is shorter.
template <typename Out>
void move(Out& w, std::int64_t x, std::int64_t y, std::int64_t px, std::int64_t py, bool first) {
  if (!first && pair_length(x - px, y - py) < pair_length(x, y)) {
    w.text('m');
    w.pair(x - px, y - py);
  } else {
    w.text('M');
    w.pair(x, y);
  }
}

// Each rectangle is "M x y h w v h h -w": filling closes an open subpath by
// itself, so no "z" is needed, and the pen rests at (x, y + h). The last edge
// goes back with "H x" instead of "h-w" when x is the shorter number.
template <typename Out>
void rectangle_data(Out& w, std::span<const Rect> rects) {
  std::int64_t px = 0;
  std::int64_t py = 0;
  for (const Rect& r : rects) {
    const std::int64_t x = r.x;
    const std::int64_t y = r.y;
    move(w, x, y, px, py, &r == rects.data());
    w.text('h');
    w.number(r.w);
    w.text('v');
    w.number(r.h);
    if (decimal_length(x) < decimal_length(r.w) + 1) {
      w.text('H');
      w.number(x);
    } else {
      w.text("h-");
      w.number(r.w);
    }
    px = x;
    py = y + r.h;
  }
}

// Each outline is a move to its first corner and one edge to every further
// corner, alternately "h"/"H" and "v"/"V", whichever number is shorter; the
// edge back to the first corner is left to the fill, as with rectangles.
class OutlineData {
 public:
  explicit OutlineData(Writer& w) : w_(w) {}

  void add(std::span<const Corner> corners) {
    move(w_, corners[0].x, corners[0].y, px_, py_, first_);
    first_ = false;
    for (std::size_t i = 1; i < corners.size(); ++i) {
      const bool horizontal = i % 2 == 1;
      const std::int64_t to = horizontal ? corners[i].x : corners[i].y;
      const std::int64_t from = horizontal ? corners[i - 1].x : corners[i - 1].y;
      const bool absolute = decimal_length(to) < decimal_length(to - from);
      w_.text(horizontal ? (absolute ? 'H' : 'h') : (absolute ? 'V' : 'v'));
      w_.number(absolute ? to : to - from);
    }
    px_ = corners.back().x;
    py_ = corners.back().y;
  }

 private:
  Writer& w_;
  std::int64_t px_ = 0;
  std::int64_t py_ = 0;
  bool first_ = true;
};

// Replaces the text from `start` on with `write`'s when that is shorter;
// true when it did.
bool keep_shorter(Writer& w, std::size_t start, const std::function<void(Writer&)>& write) {
  const auto end = w.size();
  write(w);
  if (w.size() - end < end - start) {
    w.erase(start, end - start);
    return true;
  }
  w.truncate(end);
  return false;
}

void outline_data(Writer& w, OutlineTracer& tracer, Rgba colour, std::span<const Rect> rects) {
  OutlineData outlines(w);
  tracer.trace(colour, rects, [&outlines](std::span<const Corner> c) { outlines.add(c); });
}

// The outlines of one colour, or its rectangles when they are shorter.
void path_data(Writer& w, OutlineTracer& tracer, Rgba colour, std::span<const Rect> rects, std::size_t rect_length) {
  const auto start = w.size();
  outline_data(w, tracer, colour, rects);
  if (w.size() - start > rect_length) {
    w.truncate(start);
    rectangle_data(w, rects);
  }
}

void path_start(Writer& w, Rgba colour) {
  w.text(R"(<path fill=")");
  hex_colour(w, colour);
  if (alpha(colour) != 255) {
    w.text(R"(" fill-opacity=")");
    opacity(w, alpha(colour));
  }
  w.text(R"(" d=")");
}

// The opaque colour whose rectangles take the most text, or none.
std::optional<std::size_t> background_colour(const Shapes& shapes, const std::vector<std::size_t>& rect_lengths) {
  std::optional<std::size_t> best;
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    if (alpha(shapes.colours[c]) == 255 && (!best || rect_lengths[c] > rect_lengths[*best])) best = c;
  }
  return best;
}

// Rows [y0, y1) covered by rectangles; empty (0, 0) for none.
struct Rows {
  std::uint32_t y0 = UINT32_MAX;
  std::uint32_t y1 = 0;

  void add(Rows r) {
    y0 = std::min(y0, r.y0);
    y1 = std::max(y1, r.y1);
  }
};

Rows rows_of(std::span<const Rect> rects) {
  Rows rows;
  for (const Rect& r : rects) rows.add({r.y, r.y + r.h});
  return rows;
}

// Appends an element of `rows` whose text runs from `start` to the end so far.
void add_element(LaidOutSvg& svg, const Writer& w, std::size_t start, Rows rows) {
  if (rows.y0 > rows.y1) rows = {0, 0};
  svg.elements.push_back(
      {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(w.size() - start), rows.y0, rows.y1});
}

}  // namespace

std::string emit_svg(const Shapes& shapes, const Image& image) { return emit_laid_out_svg(shapes, image).text; }

LaidOutSvg emit_laid_out_svg(const Shapes& shapes, const Image& image) {
  // Outlines never take more than the rectangles: reserving for those keeps
  // the text from being copied as it grows.
  std::vector<std::size_t> rect_lengths;
  std::size_t bound = 0;
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    Counter count;
    rectangle_data(count, shapes.rects_of(c));
    rect_lengths.push_back(count.size());
    bound += count.size();
  }
  Writer w(256 + shapes.colours.size() * 48 + bound);
  w.text(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")");
  w.number(shapes.width);
  w.text(R"(" height=")");
  w.number(shapes.height);
  w.text(R"(" viewBox="0 0 )");
  w.number(shapes.width);
  w.text(' ');
  w.number(shapes.height);
  w.text(R"(" shape-rendering="crispEdges">)");
  w.text('\n');
  LaidOutSvg svg;
  svg.elements.reserve(shapes.colours.size());
  OutlineTracer tracer(image);
  // One opaque colour goes first and may cover every opaque pixel, since
  // the other opaque colours paint over it: its holes then need no
  // outlines, and neither do the edges it shares with them.
  const auto background = background_colour(shapes, rect_lengths);
  if (background) {
    const auto colour = shapes.colours[*background];
    const auto element = w.size();
    path_start(w, colour);
    const auto start = w.size();
    path_data(w, tracer, colour, shapes.rects_of(*background), rect_lengths[*background]);
    const bool covers_all_opaque = keep_shorter(w, start, [&](Writer& out) {
      OutlineTracer opaque(image);
      OutlineData outlines(out);
      opaque.trace_opaque(shapes, [&outlines](std::span<const Corner> c) { outlines.add(c); });
    });
    w.text("\"/>");
    Rows rows = rows_of(shapes.rects_of(*background));
    for (std::size_t c = 0; covers_all_opaque && c < shapes.colours.size(); ++c) {
      if (alpha(shapes.colours[c]) == 255) rows.add(rows_of(shapes.rects_of(c)));
    }
    add_element(svg, w, element, rows);
  }
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    if (c == background) continue;
    const auto element = w.size();
    path_start(w, shapes.colours[c]);
    path_data(w, tracer, shapes.colours[c], shapes.rects_of(c), rect_lengths[c]);
    w.text("\"/>");
    add_element(svg, w, element, rows_of(shapes.rects_of(c)));
  }
  w.text("\n</svg>\n");
  svg.text = w.take();
  return svg;
}

}  // namespace zorv_mivo::daemon
