/*
 * Lays out one shared memory block for checking an SVG in bands: a counter on its own cache line,
 * then the bands, the elements, the image's pixels and the SVG text, each section placed by
 * BandShape from the counts alone. write_band_input fills the block; check_bands, run on the same
 * block by each process that helps, takes band indices from the counter so that each band is
 * checked once, and makes the others stop after a mismatch. band_memory estimates what one band
 * check holds at its peak and how much parsing the bands repeat.
 */
#include "daemon/band_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zorv_mivo::daemon {
namespace {

// The counter has a cache line of its own.
constexpr std::uint64_t COUNTER_BYTES = 64;

}  // namespace

// Each offset is the previous one plus the size of the section before it, so any reader given the
// same counts finds every section: with 2 bands the elements start at 64 + 2 * sizeof(Band).
std::uint64_t BandShape::bands_at() const { return COUNTER_BYTES; }
std::uint64_t BandShape::elements_at() const { return bands_at() + bands * sizeof(Band); }
std::uint64_t BandShape::pixels_at() const { return elements_at() + elements * sizeof(SvgElement); }
std::uint64_t BandShape::svg_at() const { return pixels_at() + std::uint64_t{width} * height * sizeof(Rgba); }
std::uint64_t BandShape::total() const { return svg_at() + svg_bytes; }

Outcome<SharedMemory> write_band_input(std::string_view svg, std::span<const SvgElement> elements, const Image& image,
                                       std::span<const Band> bands) {
  const BandShape shape{bands.size(), elements.size(), image.width, image.height, svg.size()};
  auto input = SharedMemory::create(shape.total());
  if (!input) return input;
  char* const base = input->bytes().data();  // a new memory file reads as zeros: the counter starts at 0
  std::memcpy(base + shape.bands_at(), bands.data(), bands.size_bytes());
  std::memcpy(base + shape.elements_at(), elements.data(), elements.size_bytes());
  std::memcpy(base + shape.pixels_at(), image.pixels.data(), image.pixels.size() * sizeof(Rgba));
  std::memcpy(base + shape.svg_at(), svg.data(), svg.size());
  return input;
}

bool check_bands(std::span<char> input, const BandShape& shape) {
  // A block shorter than its shape claims fails the check instead of being read past its end.
  if (input.size() < shape.total()) return false;
  char* const base = input.data();
  std::atomic_ref<std::uint32_t> next(*reinterpret_cast<std::uint32_t*>(base));
  const std::span bands(reinterpret_cast<const Band*>(base + shape.bands_at()), shape.bands);
  const std::span elements(reinterpret_cast<const SvgElement*>(base + shape.elements_at()), shape.elements);
  const auto* pixels = reinterpret_cast<const Rgba*>(base + shape.pixels_at());
  const std::string_view svg(base + shape.svg_at(), shape.svg_bytes);
  const ImageSize size{shape.width, shape.height};
  // fetch_add gives each index to exactly one caller among all that share the block; every caller
  // leaves the loop once the indices run past the last band.
  for (std::uint64_t i; (i = next.fetch_add(1)) < bands.size();) {
    const Band band = bands[i];
    // A band that is empty, inverted or reaches below the image fails the whole check.
    if (band.y1 <= band.y0 || band.y1 > size.height) return false;
    const std::span rows(pixels + std::size_t{band.y0} * size.width, std::size_t{band.y1 - band.y0} * size.width);
    if (!band_matches_image(svg, elements, size, band, rows)) {
      // Setting the counter to the band count makes every other caller's next fetch_add fall past
      // the end, so they stop after the band they are on.
      next.store(static_cast<std::uint32_t>(bands.size()));
      return false;
    }
  }
  return true;
}

// Each band's peak is the fixed process cost, its surface (width * rows * 4-byte pixels) and the
// part of parse_bytes that the lengths of the elements touching it make up of all element lengths.
// If total length is 100 and two bands touch 60 each, loaded is 120 and overlap is parse_bytes *
// 0.2.
BandMemory band_memory(std::span<const SvgElement> elements, std::uint32_t width, std::span<const Band> bands,
                       std::uint64_t parse_bytes) {
  double total = 0;
  for (const auto& e : elements) total += e.length;
  // Guards the divisions below when no element has any length.
  if (total == 0) total = 1;
  BandMemory memory;
  double loaded = 0;
  for (const auto& band : bands) {
    double touching = 0;
    for (const auto& e : elements) {
      // An element touches a band when their row ranges intersect.
      if (e.y0 < band.y1 && e.y1 > band.y0) touching += e.length;
    }
    loaded += touching;
    const auto surface = std::uint64_t{width} * (band.y1 - band.y0) * sizeof(Rgba);
    const auto parsed = static_cast<std::uint64_t>(static_cast<double>(parse_bytes) * touching / total);
    memory.peak = std::max(memory.peak, BAND_PROCESS_BYTES + surface + parsed);
  }
  memory.overlap = static_cast<std::uint64_t>(static_cast<double>(parse_bytes) * std::max(0.0, loaded / total - 1));
  return memory;
}

}  // namespace zorv_mivo::daemon
