#pragma once
// PNG files of any bit depth and colour type, interlaced or not, to 8-bit RGBA.
#include <cstdint>
#include <string_view>

#include "daemon/image.hpp"
#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

inline constexpr std::uint32_t MAX_IMAGE_SIDE = 8192;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 40'000'000;

// Stored sample values are taken as they are (no gamma or colour-space
// conversion); 16-bit samples are scaled to 8 bits with rounding; palette
// and tRNS transparency become alpha. Fails with 422 for data that is not a
// PNG or is damaged, and with 413 for an image larger than the limits above
// (checked from the header, before any pixel memory is taken).
Outcome<Image> decode_png(std::string_view bytes);

}  // namespace zorv_mivo::daemon
