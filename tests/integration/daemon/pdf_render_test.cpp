// The PDF rendered by poppler's pdftoppm shows the source image laid on white, pixel for pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/pdf_emit.hpp"
#include "daemon/rect_merge.hpp"
#include "zorv_test/child_process.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/png_fixture.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo::daemon {
namespace {

using zorv_test::make_image;

// Runs pdftoppm (PPM output by default) without a shell; false when it cannot be started or fails.
bool run_pdftoppm(std::vector<std::string> args) {
  args.insert(args.begin(), "pdftoppm");
  return zorv_test::run(args).status == 0;
}

bool pdftoppm_installed() {
  for (std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : ""); !path.eof();) {
    std::string dir;
    std::getline(path, dir, ':');
    if (!dir.empty() && access((dir + "/pdftoppm").c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Rgb {
  int r, g, b;
};

// Reads a binary PPM (P6, maxval 255) as written by pdftoppm.
std::vector<Rgb> read_ppm(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Rgb> pixels;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    pixels.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                      static_cast<unsigned char>(bytes[i + 2])});
  }
  return pixels;
}

// A straight channel laid over white by alpha a.
int on_white(int channel, int a) { return (channel * a + 255 * (255 - a) + 127) / 255; }

struct Case {
  const char* name;
  Image image;
};

std::vector<Case> cases() {
  const Rgba red = pack_rgba(230, 20, 10, 255);
  const Rgba clear = pack_rgba(0, 0, 0, 0);
  return {
      {"colours_and_a_hole", make_image(24, 17,
                                        [&](auto x, auto y) {
                                          if (x > 8 && x < 14 && y > 4 && y < 11) return clear;
                                          return (x / 4 + y / 3) % 3 == 0 ? red
                                                 : (x + y) % 5            ? pack_rgba(10, 90, 200, 255)
                                                                          : pack_rgba(255, 255, 254, 255);
                                        })},
      {"partial_alpha", make_image(16, 16,
                                   [](auto x, auto y) {
                                     return pack_rgba(uint8_t(x * 16), 40, uint8_t(255 - y * 16), uint8_t(x * 16 + y));
                                   })},
      {"one_pixel", make_image(1, 1, [](auto, auto) { return pack_rgba(1, 2, 3, 255); })},
      {"one_row", make_image(40, 1, [&](auto x, auto) { return x % 7 ? red : pack_rgba(0, 200, 0, 255); })},
      {"one_column", make_image(2, 30, [&](auto x, auto y) { return (x + y) % 3 ? red : clear; })},
  };
}

// Poppler's rasterizer lets a fill's right and bottom edges bleed into the
// next device pixel even on whole-pixel boundaries, so the page is rendered
// at four device pixels per source pixel and each source pixel is read at
// its centre.
constexpr std::uint32_t ZOOM = 4;

TEST(PdfRender, PopplerShowsTheSourceOnWhite) {
  if (!pdftoppm_installed()) GTEST_SKIP() << "pdftoppm not found: install poppler-utils (scripts/install-deps)";
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto pdf = emit_pdf(merge_rectangles(c.image));
    ASSERT_TRUE(pdf) << pdf.error().message;
    zorv_test::TempDir dir;
    zorv_test::write_file(dir.path() / "in.pdf", *pdf);
    ASSERT_TRUE(run_pdftoppm({"-singlefile", "-scale-to-x", std::to_string(c.image.width * ZOOM), "-scale-to-y",
                              std::to_string(c.image.height * ZOOM), (dir.path() / "in.pdf").string(),
                              (dir.path() / "out").string()}));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto shown = read_ppm(dir.path() / "out.ppm", width, height);
    ASSERT_EQ(width, c.image.width * ZOOM);
    ASSERT_EQ(height, c.image.height * ZOOM);
    ASSERT_EQ(shown.size(), std::size_t{width} * height);
    int wrong = 0;
    for (std::uint32_t y = 0; y < c.image.height; ++y) {
      for (std::uint32_t x = 0; x < c.image.width; ++x) {
        const Rgba p = c.image.at(x, y);
        const Rgb& s = shown[std::size_t{y * ZOOM + ZOOM / 2} * width + x * ZOOM + ZOOM / 2];
        // Blending with partial alpha may round either way.
        const int slack = alpha(p) == 0 || alpha(p) == 255 ? 0 : 1;
        const bool same = std::abs(s.r - on_white(red(p), alpha(p))) <= slack &&
                          std::abs(s.g - on_white(green(p), alpha(p))) <= slack &&
                          std::abs(s.b - on_white(blue(p), alpha(p))) <= slack;
        if (!same && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " shows " << s.r << "," << s.g << "," << s.b;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace zorv_mivo::daemon
