#pragma once
// PNG files of any bit depth and colour type, interlaced or not, to 8-bit RGBA.
#include <cstdint>
#include <string_view>

#include "daemon/image.hpp"
#include "daemon/limits.hpp"
#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size that the PNG's header (its first chunk, IHDR) declares. Fails with
// 422 when the data does not start like a PNG, and with 413 for a size beyond
// MAX_IMAGE_SIDE or MAX_IMAGE_PIXELS, whatever the rest of the file holds.
Outcome<ImageSize> read_png_size(std::string_view bytes);

// Stored sample values are taken as they are (no gamma or colour-space
// conversion); 16-bit samples are scaled to 8 bits with rounding; palette
// and tRNS transparency become alpha. Fails with 422 for data that is not a
// PNG or is damaged, and with 413 for an image larger than the limits above
// (read_png_size, before any pixel memory is taken).
Outcome<Image> decode_png(std::string_view bytes);

}  // namespace zorv_mivo::daemon
