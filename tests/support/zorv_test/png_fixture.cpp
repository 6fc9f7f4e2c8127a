/*
 * Turns an Image into PNG bytes with libpng. encode_rows first converts the pixels into the row
 * bytes, palette and transparency that one of six layouts needs. encode_png then passes those rows
 * to a write struct whose callback appends the output to a std::string. with_claimed_size patches
 * an encoded file's width, height and header checksum in place. pixel_hash provides repeatable
 * noise for generated images.
 */
#include "zorv_test/png_fixture.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

namespace zorv_test {
namespace {

using namespace zorv_mivo::daemon;

void append(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the std::string that encode_png passed to png_set_write_fn.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}
// abort ends the process, so this handler never returns into libpng and no setjmp is needed.
[[noreturn]] void on_error(png_structp, png_const_charp message) {
  std::fprintf(stderr, "png fixture: %s\n", message);
  std::abort();
}

struct Encoded {
  int colour_type;
  int bit_depth;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
};

Encoded encode_rows(const Image& image, PngLayout layout) {
  static const std::map<PngLayout, std::pair<int, int>> TYPES{
      {PngLayout::Rgba8, {PNG_COLOR_TYPE_RGBA, 8}},
      {PngLayout::Rgb8, {PNG_COLOR_TYPE_RGB, 8}},
      {PngLayout::Palette8, {PNG_COLOR_TYPE_PALETTE, 8}},
      {PngLayout::Grey16, {PNG_COLOR_TYPE_GRAY, 16}},
      {PngLayout::GreyAlpha8, {PNG_COLOR_TYPE_GRAY_ALPHA, 8}},
      {PngLayout::Grey1, {PNG_COLOR_TYPE_GRAY, 1}},
  };
  // TYPES.at throws for any layout missing from the table.
  Encoded out{TYPES.at(layout).first, TYPES.at(layout).second, {}, {}, {}};
  // Distinct colours get indices 0, 1, 2 and so on, in the order they first appear.
  std::map<Rgba, png_byte> palette_index;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::vector<png_byte> row;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgba p = image.at(x, y);
      switch (layout) {
        case PngLayout::Rgba8: row.insert(row.end(), {red(p), green(p), blue(p), alpha(p)}); break;
        case PngLayout::Rgb8: row.insert(row.end(), {red(p), green(p), blue(p)}); break;
        // Grey is taken from red alone, so green and blue are ignored, which is why grey layouts
        // need r = g = b.
        case PngLayout::GreyAlpha8: row.insert(row.end(), {red(p), alpha(p)}); break;
        // For v = 0xAB, the bytes AB AB form 0xABAB, which is 171 × 257 = 43947.
        case PngLayout::Grey16: row.insert(row.end(), {red(p), red(p)}); break;  // v * 257 big-endian
        case PngLayout::Grey1:
          // Eight pixels go into each byte, with the leftmost in the high bit. x = 0 sets 0x80 and
          // x = 9 sets 0x40 of the second byte. A width of 10 uses 2 bytes, and the unused low
          // bits stay 0.
          if (x % 8 == 0) row.push_back(0);
          if (red(p) != 0) row.back() = static_cast<png_byte>(row.back() | (0x80 >> (x % 8)));
          break;
        case PngLayout::Palette8: {
          // The new index is the palette size before the colour is added.
          const auto [it, added] = palette_index.try_emplace(p, static_cast<png_byte>(out.palette.size()));
          if (added) {
            out.palette.push_back({red(p), green(p), blue(p)});
            // Each palette entry gets a tRNS alpha at the same position.
            out.trns.push_back(alpha(p));
          }
          row.push_back(it->second);
          break;
        }
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::string encode_png(const Image& image, PngLayout layout, bool interlaced) {
  Encoded encoded = encode_rows(image, layout);
  std::string file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, append, no_flush);
  png_set_IHDR(png, info, image.width, image.height, encoded.bit_depth, encoded.colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Only Palette8 fills the palette, so only it writes PLTE and tRNS.
  if (!encoded.palette.empty()) {
    png_set_PLTE(png, info, encoded.palette.data(), static_cast<int>(encoded.palette.size()));
    png_set_tRNS(png, info, encoded.trns.data(), static_cast<int>(encoded.trns.size()), nullptr);
  }
  std::vector<png_bytep> rows;
  // These pointers point into encoded.rows, which stays alive until png_write_png has finished.
  for (auto& row : encoded.rows) rows.push_back(row.data());
  png_set_rows(png, info, rows.data());
  // The identity transform writes the row bytes exactly as prepared. With interlacing, libpng
  // builds the Adam7 passes from the full set of rows.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

std::uint32_t pixel_hash(std::uint32_t x) {
  // Every step is a bijection on 32 bits, since xor-shifts are invertible and both multipliers are
  // odd. Distinct inputs therefore give distinct hashes, and pixel_hash(0) is 0.
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

std::string with_claimed_size(std::string png, std::uint32_t width, std::uint32_t height) {
  // After the 8-byte signature: IHDR's length (4), type (4), width (4) and
  // height (4), ..., and its checksum over type and 13 data bytes at 29.
  const auto put_be32 = [&png](std::size_t at, std::uint32_t value) {
    // The bytes are written big-endian, so 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put_be32(16, width);
  put_be32(20, height);
  // The CRC covers 17 bytes starting at offset 12: the 4-byte "IHDR" type and its 13 data bytes.
  // zlib's crc32 computes the same CRC-32 that PNG uses.
  put_be32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(png.data() + 12), 17)));
  return png;
}

}  // namespace zorv_test
