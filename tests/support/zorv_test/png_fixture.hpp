#pragma once
// Writes test images as PNG files in the layouts the decoder must handle,
// or with a header that claims another size.
#include <cstdint>
#include <string>

#include "daemon/image.hpp"

namespace zorv_test {

using zorv_mivo::daemon::Image;

enum class PngLayout {
  Rgba8,       // colour + alpha, 8 bits
  Rgb8,        // opaque colour, 8 bits
  Palette8,    // up to 256 colours, alpha through tRNS
  Grey16,      // opaque grey, 16 bits (samples v * 257)
  GreyAlpha8,  // grey + alpha, 8 bits
  Grey1,       // black and white, 1 bit
};

// The image must fit the layout (opaque for Rgb8/Grey*, r = g = b for grey,
// at most 256 colours for Palette8, only 0 and 255 for Grey1); decoding the
// result must give the image back exactly.
std::string encode_png(const Image& image, PngLayout layout, bool interlaced = false);

// `png` with its header claiming width x height and the header's checksum
// made to match, so only a size limit can refuse it.
std::string with_claimed_size(std::string png, std::uint32_t width, std::uint32_t height);

// A well-mixed hash of x: noise for generated pictures that is the same on
// every run.
std::uint32_t pixel_hash(std::uint32_t x);

// Convenience: a width x height image whose pixel (x, y) is f(x, y).
template <typename F>
Image make_image(std::uint32_t width, std::uint32_t height, F f) {
  Image image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) image.pixels.push_back(f(x, y));
  return image;
}

}  // namespace zorv_test
