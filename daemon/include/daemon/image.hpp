#pragma once
// A decoded picture: straight (not premultiplied) 8-bit RGBA, rows top to bottom.
#include <cstdint>
#include <vector>

namespace zorv_mivo::daemon {

// One pixel packed as R | G << 8 | B << 16 | A << 24, so equal colours compare as one integer.
using Rgba = std::uint32_t;

constexpr std::uint8_t red(Rgba p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t green(Rgba p) { return static_cast<std::uint8_t>(p >> 8); }
constexpr std::uint8_t blue(Rgba p) { return static_cast<std::uint8_t>(p >> 16); }
constexpr std::uint8_t alpha(Rgba p) { return static_cast<std::uint8_t>(p >> 24); }
constexpr Rgba pack_rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Rgba{r} | Rgba{g} << 8 | Rgba{b} << 16 | Rgba{a} << 24;
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgba> pixels;  // width * height

  Rgba at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

}  // namespace zorv_mivo::daemon
