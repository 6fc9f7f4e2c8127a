#include "daemon/verify.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cairo_handles.hpp"

namespace zorv_mivo::daemon {
namespace {

// librsvg's cost per element grows with the size of the document it sits in;
// slices of a few hundred paths load fastest (measured on 2048x2048 noise:
// 500 paths 9.3 s, 8000 paths 11.5 s).
constexpr std::size_t PATHS_PER_SLICE = 500;

struct ObjectFree {
  void operator()(void* o) const { g_object_unref(o); }
};

// Pieces of complete documents that together paint what `svg` paints:
// everything up to the end of the <svg> start tag, a run of the paths
// (top-level children, as this daemon writes them), the end tag. A document
// without that frame is one piece whole. The pieces are views into `svg`.
using Document = std::vector<std::string_view>;

std::vector<Document> slices(std::string_view svg) {
  const auto svg_start = svg.find("<svg");
  const auto head_end = svg.find('>', svg_start);
  const auto tail = svg.rfind("</svg>");
  if (svg_start == std::string_view::npos || head_end == std::string_view::npos || tail == std::string_view::npos ||
      tail < head_end) {
    return {{svg}};
  }
  static constexpr std::string_view END = "</svg>";
  const auto head = svg.substr(0, head_end + 1);
  const auto body = svg.substr(head_end + 1, tail - head_end - 1);
  std::vector<Document> documents;
  std::size_t start = 0;
  std::size_t paths = 0;
  for (auto at = body.find("<path"); at != std::string_view::npos; at = body.find("<path", at + 1)) {
    if (paths++ == PATHS_PER_SLICE) {
      documents.push_back({head, body.substr(start, at - start), END});
      start = at;
      paths = 1;
    }
  }
  documents.push_back({head, body.substr(start), END});
  return documents;
}

bool render(cairo_t* cr, const Document& document, const RsvgRectangle& viewport) {
  // The stream reads the pieces where they lie, without copying them.
  std::unique_ptr<GInputStream, ObjectFree> stream(g_memory_input_stream_new());
  for (const auto piece : document) {
    g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream.get()), piece.data(), static_cast<gssize>(piece.size()),
                                   nullptr);
  }
  GError* error = nullptr;
  // Our own output may carry path data longer than the XML parser's default limit.
  std::unique_ptr<RsvgHandle, ObjectFree> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error));
  if (!handle) {
    g_clear_error(&error);
    return false;
  }
  const bool ok = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
  g_clear_error(&error);
  return ok;
}

// The premultiplied byte must be straight * a / 255 rounded down or up.
bool channel_matches(std::uint32_t rendered, std::uint32_t straight, std::uint32_t a) {
  const auto exact = straight * a;
  return rendered >= exact / 255 && rendered <= (exact + 254) / 255;
}

// `rendered` is cairo's native premultiplied ARGB32.
bool pixel_matches(std::uint32_t rendered, Rgba source) {
  const std::uint32_t a = alpha(source);
  if (a == 0) return rendered == 0;
  if ((rendered >> 24) != a) return false;
  const std::uint32_t r = (rendered >> 16) & 0xFF;
  const std::uint32_t g = (rendered >> 8) & 0xFF;
  const std::uint32_t b = rendered & 0xFF;
  if (a == 255) return r == red(source) && g == green(source) && b == blue(source);
  return channel_matches(r, red(source), a) && channel_matches(g, green(source), a) &&
         channel_matches(b, blue(source), a);
}

// `surface` against `source`, rows of `width` pixels, as many as the surface has.
bool compare(cairo_surface_t* surface, std::uint32_t width, std::span<const Rgba> source) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const auto height = static_cast<std::size_t>(cairo_image_surface_get_height(surface));
  for (std::size_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    const auto* expected = source.data() + y * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (!pixel_matches(row[x], expected[x])) return false;
    }
  }
  return true;
}

// Renders every document onto one surface of `width` x `rows` pixels, the
// documents' viewport put at `viewport`, and compares it with `source`.
bool documents_match(const std::vector<Document>& documents, const RsvgRectangle& viewport, std::uint32_t width,
                     std::uint32_t rows, std::span<const Rgba> source) {
  if (width == 0 || rows == 0 || source.size() != std::size_t{width} * rows) return false;
  SurfaceHandle surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(rows)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  ContextHandle cr(cairo_create(surface.get()));
  for (const auto& document : documents) {
    if (!render(cr.get(), document, viewport)) return false;
  }
  return compare(surface.get(), width, source);
}

// The documents for a band: head, up to PATHS_PER_SLICE of the elements that
// touch the band, tail.
std::vector<Document> band_slices(std::string_view svg, std::span<const SvgElement> elements, Band band) {
  if (elements.empty()) return {{svg}};
  const auto head = svg.substr(0, elements.front().offset);
  const auto tail = svg.substr(std::size_t{elements.back().offset} + elements.back().length);
  std::vector<Document> documents;
  Document document{head};
  for (const auto& e : elements) {
    if (e.y0 >= band.y1 || e.y1 <= band.y0) continue;
    document.push_back(svg.substr(e.offset, e.length));
    if (document.size() == PATHS_PER_SLICE + 1) {
      document.push_back(tail);
      documents.push_back(std::exchange(document, Document{head}));
    }
  }
  if (document.size() > 1 || documents.empty()) {
    document.push_back(tail);
    documents.push_back(std::move(document));
  }
  return documents;
}

// The time to check a band, in bytes of element text: a renderer loads the
// whole text of every element that touches the band, and draws the part of
// each inside it (spread evenly over the element's rows), beside a fixed cost
// per band for its process, its surface and its share of the image. Measured
// with mivo-bench-convert bands: colour noise (one-row elements) checks 5.6
// bytes a microsecond, whole or in bands; on 2048x2048 six-colour pixel art,
// whose six elements span every band, one band takes 2.6 s, the slowest of
// two 2.2 s and of four 2.1 s: loading is about four fifths of the work.
constexpr double LOAD_SHARE = 0.8;
constexpr double DRAW_SHARE = 0.2;
// A band's fixed cost (BAND_FIXED_BYTES by default), about 20 ms: documents
// under twice it are checked whole.
// Each band's worker must spend at least this share of its time on work the
// whole check would do too; what bands repeat is taken from other jobs.
constexpr double MIN_EFFICIENCY = 0.75;

class BandCosts {
 public:
  BandCosts(std::span<const SvgElement> elements, std::uint32_t height, double per_band)
      : per_band_(per_band), ending_by_(height + 1, 0), starting_from_(height + 2, 0), drawn_to_(height + 1, 0) {
    std::vector<double> spread(height + 1, 0);
    for (const auto& e : elements) {
      const auto y0 = std::min(e.y0, height);
      const auto y1 = std::min(e.y1, height);
      total_ += e.length;
      ending_by_[y1] += e.length;
      starting_from_[y0] += e.length;
      if (y1 > y0) {
        const double per_row = double(e.length) / (y1 - y0);
        spread[y0] += per_row;
        spread[y1] -= per_row;
      }
    }
    for (std::uint32_t y = 1; y <= height; ++y) ending_by_[y] += ending_by_[y - 1];
    for (std::uint32_t y = height; y-- > 0;) starting_from_[y] += starting_from_[y + 1];
    double per_row = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      per_row += spread[y];
      drawn_to_[y + 1] = drawn_to_[y] + per_row;
    }
  }

  // The slowest band's cost plus every band's fixed cost.
  double of(const std::vector<Band>& bands) const {
    double slowest = 0;
    for (const auto& b : bands) {
      // Elements that touch [y0, y1): all but those ending by y0 or starting from y1.
      const double touching = total_ - ending_by_[b.y0] - starting_from_[b.y1];
      slowest = std::max(slowest, LOAD_SHARE * touching + DRAW_SHARE * (drawn_to_[b.y1] - drawn_to_[b.y0]));
    }
    return slowest + per_band_ * static_cast<double>(bands.size());
  }

 private:
  const double per_band_;
  double total_ = 0;
  std::vector<double> ending_by_;      // [y]: text of the elements with y1 <= y
  std::vector<double> starting_from_;  // [y]: text of the elements with y0 >= y
  std::vector<double> drawn_to_;       // [y]: text drawn in rows before y
};

std::vector<Band> equal_bands(std::uint32_t height, std::uint32_t count) {
  std::vector<Band> bands;
  for (std::uint32_t i = 0; i < count; ++i) {
    bands.push_back({static_cast<std::uint32_t>(std::uint64_t{height} * i / count),
                     static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / count)});
  }
  return bands;
}

}  // namespace

bool svg_matches_image(std::string_view svg, const Image& source) {
  const RsvgRectangle viewport{0, 0, static_cast<double>(source.width), static_cast<double>(source.height)};
  return documents_match(slices(svg), viewport, source.width, source.height, source.pixels);
}

std::vector<Band> plan_bands(std::span<const SvgElement> elements, ImageSize size, unsigned workers,
                             std::uint64_t band_fixed_bytes) {
  const BandCosts costs(elements, size.height, static_cast<double>(band_fixed_bytes));
  std::vector<Band> best = equal_bands(size.height, 1);
  const double whole = costs.of(best);
  double best_cost = whole;
  for (std::uint32_t count = 2; count <= std::min(workers, size.height); ++count) {
    auto bands = equal_bands(size.height, count);
    const double cost = costs.of(bands);
    if (cost < best_cost && whole >= MIN_EFFICIENCY * count * cost) {
      best = std::move(bands);
      best_cost = cost;
    }
  }
  return best;
}

bool band_matches_image(std::string_view svg, std::span<const SvgElement> elements, ImageSize size, Band band,
                        std::span<const Rgba> rows) {
  if (band.y1 <= band.y0 || band.y1 > size.height) return false;
  // Elements lie in document order: the last one ends furthest.
  if (!elements.empty() && std::size_t{elements.back().offset} + elements.back().length > svg.size()) return false;
  // The whole image's viewport moved up by the band's first row: the surface
  // holds just the band's rows, each pixel where the whole rendering puts it.
  const RsvgRectangle viewport{0, -static_cast<double>(band.y0), static_cast<double>(size.width),
                               static_cast<double>(size.height)};
  return documents_match(band_slices(svg, elements, band), viewport, size.width, band.y1 - band.y0, rows);
}

}  // namespace zorv_mivo::daemon
