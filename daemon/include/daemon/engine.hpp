#pragma once
// PNG in, verified SVG and PDF out, in two stages: a cheap one that decodes
// and merges into rectangles, whose count predicts the memory of the
// expensive one that writes and verifies the documents.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/image.hpp"
#include "daemon/outcome.hpp"
#include "daemon/png_decode.hpp"
#include "daemon/rect_merge.hpp"
#include "daemon/svg_emit.hpp"

namespace zorv_mivo::daemon {

struct Conversion {
  std::string svg;
  std::string pdf;
  bool passed = false;  // the SVG rendered back equals the PNG
};

// What the first stage leaves for the second.
struct Prepared {
  Image image;
  Shapes shapes;
};

// Stage 1: decode and cover with rectangles. Fails with 413, naming the
// count and the limit, when the exact form needs more than `max_rects`.
Outcome<Prepared> prepare_png(std::string_view png, std::uint64_t max_rects);

// Checks an emitted document, given as its text and its elements (which it
// may let go of early), against the image.
using Verifier = std::function<bool(std::string_view svg, std::vector<SvgElement> elements, const Image& image)>;

// Renders the whole document at once (svg_matches_image).
bool verify_whole(std::string_view svg, std::vector<SvgElement> elements, const Image& image);

// Stage 2: write the SVG and the PDF, then verify the SVG with `verify`
// while the PDF is written.
Outcome<Conversion> finish_conversion(const Prepared& prepared, const Verifier& verify = verify_whole);

// Both stages without a rectangle limit.
Outcome<Conversion> convert_png(std::string_view png);

// Upper bound of the memory one conversion takes at its peak, from the start
// of stage 1 to its finished reply (documents and their base64), for an
// image with these rectangles and colours. Measured against real peaks.
std::uint64_t predicted_peak_bytes(ImageSize size, std::uint64_t rects, std::uint64_t colours, std::uint64_t png_bytes);

// The same bound before the rectangles are known: every pixel a rectangle
// of its own colour, up to `max_rects`.
std::uint64_t worst_peak_bytes(ImageSize size, std::uint64_t png_bytes, std::uint64_t max_rects);

// The stages as the daemon calls them; tests put slow or trivial ones in.
struct Engine {
  std::function<Outcome<ImageSize>(std::string_view png)> size = read_png_size;
  std::function<Outcome<Prepared>(std::string_view png, std::uint64_t max_rects)> prepare = prepare_png;
  std::function<Outcome<Conversion>(const Prepared&)> finish = [](const Prepared& p) { return finish_conversion(p); };
};

// For tests of the callers: no decoding, an empty 1x1 SVG and PDF, always
// passed. With a `gate` folder, a conversion whose PNG bytes are a plain name
// (up to 64 letters, digits, '-' or '_') leaves the file `<name>.received`
// there when its request is read and `<name>.running` once admitted, then
// waits until `<name>` appears there.
Engine stub_engine(std::string gate = {});

}  // namespace zorv_mivo::daemon
