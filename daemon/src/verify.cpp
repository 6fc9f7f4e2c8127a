#include "daemon/verify.hpp"

#include <librsvg/rsvg.h>

#include <memory>
#include <string>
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

bool render(cairo_t* cr, const Document& document, const Image& source) {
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
  const RsvgRectangle viewport{0, 0, static_cast<double>(source.width), static_cast<double>(source.height)};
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

bool compare(cairo_surface_t* surface, const Image& source) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (std::uint32_t x = 0; x < source.width; ++x) {
      if (!pixel_matches(row[x], source.at(x, y))) return false;
    }
  }
  return true;
}

}  // namespace

bool svg_matches_image(std::string_view svg, const Image& source) {
  if (source.width == 0 || source.height == 0) return false;
  SurfaceHandle surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(source.width), static_cast<int>(source.height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  ContextHandle cr(cairo_create(surface.get()));
  for (const auto& document : slices(svg)) {
    if (!render(cr.get(), document, source)) return false;
  }
  return compare(surface.get(), source);
}

}  // namespace zorv_mivo::daemon
