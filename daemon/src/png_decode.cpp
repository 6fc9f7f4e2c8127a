/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels. read_png_size first checks the signature
 * and the header's width and height against the limits, using only the raw bytes, before libpng
 * allocates anything. decode_png then runs libpng with a reader over the same bytes and an error
 * handler. That handler records the first message and long-jumps back to decode_into, which turns
 * the jump into false.
 */
#include "daemon/png_decode.hpp"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace zorv_mivo::daemon {
namespace {

// Rows are decoded straight into the packed pixels as R, G, B, A bytes.
static_assert(std::endian::native == std::endian::little, "Rgba packing assumes a little-endian host");

// Serves as both libpng's I/O pointer and its error pointer. pos never passes data.size(), because
// read_bytes advances it only after its length check.
struct Reader {
  std::string_view data;
  std::size_t pos = 0;
  char message[160] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->pos < length) png_error(png, "the PNG data ends early");
  std::memcpy(out, reader->data.data() + reader->pos, length);
  reader->pos += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  // Only the first message is kept, and snprintf truncates longer ones to the buffer.
  if (reader->message[0] == '\0') std::snprintf(reader->message, sizeof reader->message, "%s", message);
  // Does not return: control goes back to the setjmp in decode_into.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Sets the transforms that turn every PNG layout into 8-bit RGBA; returns the pass count.
int request_rgba8(png_structp png, png_infop info) {
  const auto colour = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  png_set_expand(png);  // palette → RGB, grey < 8 bits → 8 bits, tRNS → alpha
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // no effect when alpha is already there
  // Gives 7 for an interlaced image and 1 otherwise. png_read_update_info must follow all the
  // transforms so that the row layout becomes RGBA8.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

// Everything between setjmp and the last libpng call lives in `reader` and
// `image`, owned by the caller, so a longjmp skips no destructor.
bool decode_into(png_structp png, png_infop info, Reader& reader, Image& image) {
  // setjmp returns nonzero when on_error jumps here, and that includes the early end of data
  // reported by read_bytes.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const auto width = png_get_image_width(png, info);
  const auto height = png_get_image_height(png, info);
  const int passes = request_rgba8(png, info);
  image.width = width;
  image.height = height;
  // Width and height come from the same header fields that read_png_size already limited, so this
  // product stays within MAX_IMAGE_PIXELS.
  image.pixels.resize(std::size_t{width} * height);
  // For an interlaced image each pass rewrites the rows with the pixels it adds, so the buffer is
  // complete only after the last pass.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(image.pixels.data() + std::size_t{y} * width), nullptr);
    }
  }
  return true;
}

}  // namespace

Outcome<ImageSize> read_png_size(std::string_view bytes) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
    return zorv::unexpected(ApiError{422, "the uploaded file is not a PNG image"});
  }
  // Signature, then the IHDR chunk: length, type, width, height (big-endian).
  constexpr std::size_t IHDR_END = 8 + 4 + 4 + 8;
  if (bytes.size() < IHDR_END || bytes.substr(12, 4) != "IHDR") {
    return zorv::unexpected(ApiError{422, "the PNG image is damaged: it does not start with its header"});
  }
  const auto be32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    // For example, the bytes 00 00 01 00 give 256.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // The width sits at bytes 16 to 19 and the height at bytes 20 to 23, right after the 4-byte
  // "IHDR" type at byte 12.
  const ImageSize size{be32(16), be32(20)};
  if (size.width > MAX_IMAGE_SIDE || size.height > MAX_IMAGE_SIDE ||
      std::uint64_t{size.width} * size.height > MAX_IMAGE_PIXELS) {
    return zorv::unexpected(ApiError{413, "image of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                              " pixels is larger than the limit of " + std::to_string(MAX_IMAGE_SIDE) +
                                              "x" + std::to_string(MAX_IMAGE_SIDE) + " and " +
                                              std::to_string(MAX_IMAGE_PIXELS) + " pixels"});
  }
  return size;
}

Outcome<Image> decode_png(std::string_view bytes) {
  if (auto size = read_png_size(bytes); !size) return zorv::unexpected(size.error());
  Reader reader{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return zorv::unexpected(ApiError{500, "cannot set up the PNG decoder"});
  }
  Image image;
  const bool decoded = decode_into(png, info, reader, image);
  // The read struct is destroyed on both paths before the result is built; on failure the message
  // survives in reader.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) {
    return zorv::unexpected(ApiError{422, std::string("the PNG image is damaged: ") + reader.message});
  }
  return image;
}

}  // namespace zorv_mivo::daemon
