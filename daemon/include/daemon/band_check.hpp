#pragma once
// A document's verification shared by several processes, band by band: the
// memory file that holds what every band needs (the bands, the element
// table, the image and the SVG text) and a counter from which each process
// takes the next band nobody has taken yet.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "daemon/image.hpp"
#include "daemon/outcome.hpp"
#include "daemon/shared_memory.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"

namespace zorv_mivo::daemon {

// How the memory file is laid out: the counter, the bands, the elements, the
// pixels (width * height) and the SVG text, in this order.
struct BandShape {
  std::uint64_t bands = 0;
  std::uint64_t elements = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t svg_bytes = 0;

  std::uint64_t bands_at() const;
  std::uint64_t elements_at() const;
  std::uint64_t pixels_at() const;
  std::uint64_t svg_at() const;
  std::uint64_t total() const;
};

// The memory file for checking `svg` against `image` in `bands`, no band taken yet.
Outcome<SharedMemory> write_band_input(std::string_view svg, std::span<const SvgElement> elements, const Image& image,
                                       std::span<const Band> bands);

// Takes band after band from the counter in `input` (mapped for writing) and
// checks it, until none is left; false when one of them fails, which also
// leaves none for the others.
bool check_bands(std::span<char> input, const BandShape& shape);

// Memory for checking `bands` in processes of their own, from `parse_bytes`,
// the part of the job's predicted peak that grows with its rectangles (which
// covers parsing every element once):
//   peak: what one process takes for the heaviest band, its libraries, its
//     surface and the share of `parse_bytes` of the element text it loads;
//   overlap: what all bands together load beyond the whole document once,
//     elements that span several bands being loaded by each.
struct BandMemory {
  std::uint64_t peak = 0;
  std::uint64_t overlap = 0;
};
BandMemory band_memory(std::span<const SvgElement> elements, std::uint32_t width, std::span<const Band> bands,
                       std::uint64_t parse_bytes);

// The libraries' own memory in a process that checks bands.
inline constexpr std::uint64_t BAND_PROCESS_BYTES = 16 * MiB;

}  // namespace zorv_mivo::daemon
