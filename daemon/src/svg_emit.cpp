#include "daemon/svg_emit.hpp"

#include <charconv>
#include <cstdint>

namespace zorv_mivo::daemon {
namespace {

int decimal_length(std::int64_t v) {
  int n = v < 0 ? 2 : 1;
  for (std::uint64_t u = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v); u >= 10; u /= 10) ++n;
  return n;
}

// Characters Writer::pair spends on two numbers.
int pair_length(std::int64_t a, std::int64_t b) { return decimal_length(a) + (b >= 0 ? 1 : 0) + decimal_length(b); }

// Appends through a fixed-size scratch buffer: no allocation per number.
class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }

  void text(std::string_view s) { out_ += s; }
  void number(std::int64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
  }
  // A second number needs a separator unless its minus sign serves as one.
  void pair(std::int64_t a, std::int64_t b) {
    number(a);
    if (b >= 0) out_ += ' ';
    number(b);
  }
  void hex_colour(Rgba c) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::uint8_t ch[3] = {red(c), green(c), blue(c)};
    const bool shorthand = (ch[0] >> 4) == (ch[0] & 15) && (ch[1] >> 4) == (ch[1] & 15) && (ch[2] >> 4) == (ch[2] & 15);
    out_ += '#';
    for (auto v : ch) {
      out_ += HEX[v >> 4];
      if (!shorthand) out_ += HEX[v & 15];
    }
  }
  void opacity(std::uint8_t a) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, a / 255.0, std::chars_format::general, 6).ptr;
    out_.append(buf, end);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Each rectangle is "M x y h w v h h -w": filling closes an open subpath by
// itself, so no "z" is needed, and the pen rests at (x, y + h), from where
// the next rectangle's move is written relative when that is shorter. The
// last edge goes back with "H x" instead of "h-w" when x is the shorter number.
void write_path_data(Writer& w, const Rect* begin, const Rect* end) {
  std::int64_t px = 0;
  std::int64_t py = 0;
  for (const Rect* r = begin; r != end; ++r) {
    const std::int64_t x = r->x;
    const std::int64_t y = r->y;
    const bool relative = r != begin && pair_length(x - px, y - py) < pair_length(x, y);
    w.text(relative ? "m" : "M");
    if (relative) {
      w.pair(x - px, y - py);
    } else {
      w.pair(x, y);
    }
    w.text("h");
    w.number(r->w);
    w.text("v");
    w.number(r->h);
    if (decimal_length(x) < decimal_length(r->w) + 1) {
      w.text("H");
      w.number(x);
    } else {
      w.text("h-");
      w.number(r->w);
    }
    px = x;
    py = y + r->h;
  }
}

}  // namespace

std::string emit_svg(const Shapes& shapes) {
  Writer w(256 + shapes.colours.size() * 48 + shapes.rects.size() * 16);
  w.text(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")");
  w.number(shapes.width);
  w.text(R"(" height=")");
  w.number(shapes.height);
  w.text(R"(" viewBox="0 0 )");
  w.number(shapes.width);
  w.text(" ");
  w.number(shapes.height);
  w.text(R"(" shape-rendering="crispEdges">)");
  w.text("\n");
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    w.text(R"(<path fill=")");
    w.hex_colour(shapes.colours[c]);
    if (alpha(shapes.colours[c]) != 255) {
      w.text(R"(" fill-opacity=")");
      w.opacity(alpha(shapes.colours[c]));
    }
    w.text(R"(" d=")");
    write_path_data(w, shapes.rects.data() + shapes.first[c], shapes.rects.data() + shapes.first[c + 1]);
    w.text("\"/>");
  }
  w.text("\n</svg>\n");
  return w.take();
}

}  // namespace zorv_mivo::daemon
