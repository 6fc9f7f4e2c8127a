#include "daemon/engine.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "daemon/pdf_emit.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"

namespace zorv_mivo::daemon {
namespace {

// Resident bytes at the peak of one conversion and its reply, measured as
// the rise of the process's peak over its size before (PNG decoded, SVG and
// PDF written, SVG verified, reply encoded):
//   pixels: 8.4 per pixel on a flat 8000x5000 image (the decoded image and
//     the verifier's surface, 4 each);
//   rectangles, after the pixels: one-pixel checkerboards 245-255 per
//     rectangle (1024² to 4096²), two-pixel diagonal stripes 266, few-colour
//     noise 200, six-colour pixel art 180, and per rectangle and colour
//     together, noise with a colour per pixel 155-190 (257 with partial
//     alpha), photo-like images 95-140; long paths of one colour cost most,
//     in librsvg's parsed path data;
//   a fixed 9 MiB of the libraries' own on tiny images.
// Each bound has a margin of a fifth or more over the largest of these.
constexpr std::uint64_t BYTES_PER_RECT = 320;
constexpr std::uint64_t BYTES_PER_COLOUR = 64;
constexpr std::uint64_t BYTES_PER_PIXEL = 10;
// The PNG and its base64 in the reply; the libraries' fixed overhead.
constexpr std::uint64_t FIXED_BYTES = 16u << 20;

// The stub's gate (see stub_engine): the conversion's name, or nothing when it passes freely.
std::string gate_name(const std::filesystem::path& gate, std::string_view png) {
  const auto plain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  if (gate.empty() || png.empty() || png.size() > 64 || !std::all_of(png.begin(), png.end(), plain)) return {};
  return std::string(png);
}

void mark(const std::filesystem::path& gate, const std::string& name, std::string_view stage) {
  if (!name.empty()) std::ofstream(gate / (name + std::string(stage))).close();
}

}  // namespace

Outcome<Prepared> prepare_png(std::string_view png, std::uint64_t max_rects) {
  auto image = decode_png(png);
  if (!image) return zorv::unexpected(image.error());
  auto merged = merge_rectangles(*image, max_rects);
  if (!merged.complete) {
    return zorv::unexpected(ApiError{413, "the image needs " + std::to_string(merged.needed) +
                                              " rectangles for an exact SVG, more than the limit of " +
                                              std::to_string(max_rects)});
  }
  return Prepared{*std::move(image), std::move(merged.shapes)};
}

bool verify_whole(std::string_view svg, std::vector<SvgElement> elements, const Image& image) {
  elements = {};
  return svg_matches_image(svg, image);
}

Outcome<Conversion> finish_conversion(const Prepared& prepared, const Verifier& verify) {
  // The PDF and the verification are independent and both slow on images
  // with many colours: run them side by side.
  auto pdf = std::async(std::launch::async, [&prepared] { return emit_pdf(prepared.shapes); });
  auto svg = emit_laid_out_svg(prepared.shapes, prepared.image);
  Conversion result{std::move(svg.text), {}, false};
  result.passed = verify(result.svg, std::move(svg.elements), prepared.image);
  auto written = pdf.get();
  if (!written) return zorv::unexpected(written.error());
  result.pdf = *std::move(written);
  return result;
}

Outcome<Conversion> convert_png(std::string_view png) {
  auto prepared = prepare_png(png, UINT64_MAX);
  if (!prepared) return zorv::unexpected(prepared.error());
  return finish_conversion(*prepared);
}

std::uint64_t predicted_peak_bytes(ImageSize size, std::uint64_t rects, std::uint64_t colours,
                                   std::uint64_t png_bytes) {
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  return FIXED_BYTES + png_bytes * 2 + pixels * BYTES_PER_PIXEL + rects * BYTES_PER_RECT + colours * BYTES_PER_COLOUR;
}

std::uint64_t worst_peak_bytes(ImageSize size, std::uint64_t png_bytes, std::uint64_t max_rects) {
  const auto rects = std::min(std::uint64_t{size.width} * size.height, max_rects);
  return predicted_peak_bytes(size, rects, rects, png_bytes);
}

Engine stub_engine(std::string gate) {
  // Made once: the stub answers every request with the same documents.
  static const Conversion blank = [] {
    const Image transparent{1, 1, {0}};
    const auto empty = merge_rectangles(transparent);
    auto pdf = emit_pdf(empty);
    return Conversion{emit_svg(empty, transparent), pdf ? *pdf : std::string(), true};
  }();
  Engine engine;
  const std::filesystem::path folder(std::move(gate));
  engine.size = [folder](std::string_view png) -> Outcome<ImageSize> {
    mark(folder, gate_name(folder, png), ".received");
    return ImageSize{1, 1};
  };
  engine.prepare = [folder](std::string_view png, std::uint64_t) -> Outcome<Prepared> {
    const auto name = gate_name(folder, png);
    mark(folder, name, ".running");
    while (!name.empty() && !std::filesystem::exists(folder / name)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Prepared{Image{1, 1, {0}}, Shapes{1, 1, {}, {0}, {}}};
  };
  engine.finish = [](const Prepared&) -> Outcome<Conversion> { return blank; };
  return engine;
}

}  // namespace zorv_mivo::daemon
