// Verification split into bands of rows: the same verdict as the whole document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/band_check.hpp"
#include "daemon/rect_merge.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"
#include "zorv_test/png_fixture.hpp"

namespace zorv_mivo::daemon {
namespace {

using zorv_test::make_image;

std::span<const Rgba> rows_of(const Image& image, Band band) {
  return std::span(image.pixels)
      .subspan(std::size_t{band.y0} * image.width, std::size_t{band.y1 - band.y0} * image.width);
}

bool band_passes(std::string_view text, const LaidOutSvg& svg, const Image& image, Band band) {
  return band_matches_image(text, svg.elements, {image.width, image.height}, band, rows_of(image, band));
}

// Bands of the given heights, the last one taking the rows left.
std::vector<Band> bands_of(std::uint32_t height, std::vector<std::uint32_t> heights) {
  std::vector<Band> bands;
  std::uint32_t y = 0;
  for (const auto h : heights) {
    if (h == 0) continue;
    if (y + h >= height) break;
    bands.push_back({y, y + h});
    y += h;
  }
  bands.push_back({y, height});
  return bands;
}

struct Case {
  const char* name;
  Image image;
};

std::vector<Case> cases() {
  const auto noise = [](std::uint32_t x, std::uint32_t y) {
    const auto v = zorv_test::pixel_hash(y * 64 + x);
    return pack_rgba(std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), 255);
  };
  const Rgba ink = pack_rgba(20, 40, 200, 255);
  const Rgba paper = pack_rgba(250, 250, 240, 255);
  const Rgba clear = pack_rgba(0, 0, 0, 0);
  return {
      // More elements than the verifier renders in one document.
      {"noise", make_image(40, 37, noise)},
      // A frame whose hole, and the island in it, span several bands.
      {"outline_with_hole", make_image(24, 30,
                                       [&](std::uint32_t x, std::uint32_t y) {
                                         if (x < 2 || x > 21 || y < 2 || y > 27) return paper;
                                         if (x < 5 || x > 18 || y < 5 || y > 24) return ink;
                                         return x > 9 && x < 14 && y > 8 && y < 21 ? pack_rgba(200, 0, 0, 255) : clear;
                                       })},
      {"partial_alpha", make_image(16, 20,
                                   [](std::uint32_t x, std::uint32_t y) {
                                     return pack_rgba(90, std::uint8_t(x * 16), 30, std::uint8_t((x + y * 16) % 256));
                                   })},
      {"one_row", make_image(9, 1, [&](std::uint32_t x, std::uint32_t) { return x % 3 ? ink : paper; })},
      // Diagonal stripes: every element crosses every band edge.
      {"diagonals", make_image(21, 25,
                               [&](std::uint32_t x, std::uint32_t y) {
                                 return (x + y) / 3 % 3 == 0 ? ink : (x + y) / 3 % 3 == 1 ? paper : clear;
                               })},
      // An opaque background over every opaque pixel, painted first, with
      // islands over it across band edges: order decides every island pixel.
      {"painting_order", make_image(20, 24,
                                    [&](std::uint32_t x, std::uint32_t y) {
                                      if (x == 19) return clear;
                                      if ((x / 3 + y / 5) % 4 == 1) return ink;
                                      if ((x + 2 * y) % 11 == 0) return pack_rgba(0, 150, 0, 255);
                                      return paper;
                                    })},
      // The background's colour fills the top rows only, but its element
      // covers every opaque pixel, the solid rows below too.
      {"background_beyond_its_colour", make_image(12, 12,
                                                  [&](std::uint32_t x, std::uint32_t y) {
                                                    if (y >= 8) return pack_rgba(0, 150, 0, 255);
                                                    return (x * 5 + y * 3) % 7 == 0 ? ink : paper;
                                                  })},
  };
}

TEST(BandVerifier, EveryBandingGivesTheWholeDocumentsVerdict) {
  for (const auto& [name, image] : cases()) {
    const auto svg = emit_laid_out_svg(merge_rectangles(image), image);
    ASSERT_EQ(svg.text, emit_svg(merge_rectangles(image), image)) << name;
    ASSERT_TRUE(svg_matches_image(svg.text, image)) << name;
    const std::vector<std::vector<Band>> bandings = {
        bands_of(image.height, {}),
        bands_of(image.height, std::vector<std::uint32_t>(image.height, 1)),
        bands_of(image.height, {1, 2, 3, 5, 7}),
        bands_of(image.height, {image.height / 2}),
        plan_bands(svg.elements, {image.width, image.height}, 4),
    };
    for (const auto& bands : bandings) {
      for (const auto band : bands) {
        EXPECT_TRUE(band_passes(svg.text, svg, image, band)) << name << " rows " << band.y0 << "-" << band.y1;
      }
    }
  }
}

// Each element's recorded rows are the first to the last row it paints:
// alone in a document, it paints nothing outside them, and both ends.
TEST(BandVerifier, ElementsRecordTheRowsTheyPaint) {
  for (const auto& [name, image] : cases()) {
    const auto svg = emit_laid_out_svg(merge_rectangles(image), image);
    if (svg.elements.size() > 64) continue;  // one render per element and row
    const auto& last = svg.elements.back();
    const auto head = svg.text.substr(0, svg.elements.front().offset);
    const auto tail = svg.text.substr(last.offset + last.length);
    const std::vector<Rgba> transparent_row(image.width, 0);
    for (const auto& element : svg.elements) {
      const auto alone = head + svg.text.substr(element.offset, element.length) + tail;
      // Recorded over every row, so that each band renders it.
      const SvgElement moved{static_cast<std::uint32_t>(head.size()), element.length, 0, image.height};
      for (std::uint32_t y = 0; y < image.height; ++y) {
        const bool painted =
            !band_matches_image(alone, std::span(&moved, 1), {image.width, image.height}, {y, y + 1}, transparent_row);
        const bool inside = y >= element.y0 && y < element.y1;
        const bool end = y == element.y0 || y + 1 == element.y1;
        EXPECT_TRUE(inside || !painted) << name << ", element at " << element.offset << ", row " << y;
        EXPECT_TRUE(!end || painted) << name << ", element at " << element.offset << ", row " << y;
      }
    }
  }
}

// A colour changed in one element fails the band holding that element's
// pixels, and no other.
TEST(BandVerifier, ADamagedElementFailsOnlyItsBand) {
  const auto image = cases()[0].image;
  const auto svg = emit_laid_out_svg(merge_rectangles(image), image);
  const auto bands = bands_of(image.height, {10, 10, 10});
  // The first element is the background under every pixel; the others are
  // single pixels.
  for (const std::size_t target : {std::size_t{1}, svg.elements.size() / 2, svg.elements.size() - 1}) {
    const auto& element = svg.elements[target];
    ASSERT_EQ(element.y1, element.y0 + 1) << "noise paints one pixel per colour";
    auto damaged = svg.text;
    const auto digit = damaged.find('#', element.offset) + 1;
    damaged[digit] = damaged[digit] == '0' ? '1' : '0';
    EXPECT_FALSE(svg_matches_image(damaged, image));
    for (const auto band : bands) {
      const bool holds_it = element.y0 >= band.y0 && element.y0 < band.y1;
      EXPECT_EQ(band_passes(damaged, svg, image, band), !holds_it)
          << "element " << target << ", rows " << band.y0 << "-" << band.y1;
    }
  }
}

TEST(BandVerifier, FailsBandsOutsideTheImageOrALayoutOfAnotherText) {
  const auto image = cases()[1].image;
  const auto svg = emit_laid_out_svg(merge_rectangles(image), image);
  const Band all{0, image.height};
  ASSERT_TRUE(band_passes(svg.text, svg, image, all));
  EXPECT_FALSE(band_passes(svg.text.substr(0, svg.text.size() / 2), svg, image, all));
  EXPECT_FALSE(band_matches_image(svg.text, svg.elements, {image.width, image.height - 1}, all, image.pixels));
  EXPECT_FALSE(band_matches_image(svg.text, svg.elements, {image.width, image.height}, {3, 3}, {}));
}

// Elements of `bytes` text each, one per row, `per_row` of them on each row.
std::vector<SvgElement> local_elements(std::uint32_t height, std::uint32_t per_row, std::uint32_t bytes) {
  std::vector<SvgElement> elements;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t i = 0; i < per_row; ++i) elements.push_back({0, bytes, y, y + 1});
  }
  return elements;
}

TEST(BandVerifier, SplitsOnlyWhereItPays) {
  const struct {
    const char* what;
    std::vector<SvgElement> elements;
    std::uint32_t height;
    unsigned workers;
    std::size_t min_bands;
    std::size_t max_bands;
  } plans[] = {
      {"small document", local_elements(400, 10, 40), 400, 8, 1, 1},
      {"no elements", {}, 100, 8, 1, 1},
      {"large local document", local_elements(2048, 2000, 40), 2048, 8, 8, 8},
      {"fewer workers", local_elements(2048, 2000, 40), 2048, 3, 3, 3},
      {"fewer rows than workers", local_elements(3, 500'000, 40), 3, 8, 3, 3},
      // Every band would load all of it, to share out only its drawing.
      {"one element over every row", {{0, 30'000'000, 0, 2048}}, 2048, 8, 1, 1},
      {"local elements beside one over every row",
       [] {
         auto elements = local_elements(2048, 2000, 40);
         elements.push_back({0, 30'000'000, 0, 2048});
         return elements;
       }(),
       2048, 8, 2, 8},
  };
  for (const auto& plan : plans) {
    const auto bands = plan_bands(plan.elements, {64, plan.height}, plan.workers);
    EXPECT_GE(bands.size(), plan.min_bands) << plan.what;
    EXPECT_LE(bands.size(), plan.max_bands) << plan.what;
    std::uint32_t next = 0;
    for (const auto band : bands) {
      EXPECT_EQ(band.y0, next) << plan.what;
      EXPECT_GT(band.y1, band.y0) << plan.what;
      next = band.y1;
    }
    EXPECT_EQ(next, plan.height) << plan.what;
  }
}

// Processes that share a document's bands through one memory file take each
// band once; a failed band leaves none for the others.
TEST(BandVerifier, BandsSharedThroughOneMemoryFileAreCheckedOnceEach) {
  const auto image = cases()[0].image;
  const auto svg = emit_laid_out_svg(merge_rectangles(image), image);
  const auto bands = bands_of(image.height, {10, 10, 10});
  const BandShape shape{bands.size(), svg.elements.size(), image.width, image.height, svg.text.size()};
  const auto taken = [](SharedMemory& input) {
    std::uint32_t next = 0;
    std::memcpy(&next, input.bytes().data(), sizeof next);
    return next;
  };
  auto good = write_band_input(svg.text, svg.elements, image, bands);
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->size(), shape.total());
  EXPECT_TRUE(check_bands(good->bytes(), shape));
  EXPECT_EQ(taken(*good), bands.size() + 1) << "every band taken, then one look past the last";
  EXPECT_FALSE(check_bands(good->bytes().first(shape.total() - 1), shape)) << "a file shorter than its shape";

  // One element of another colour.
  auto damaged = svg.text;
  const auto digit = damaged.find('#', svg.elements.back().offset) + 1;
  damaged[digit] = damaged[digit] == '0' ? '1' : '0';
  auto bad = write_band_input(damaged, svg.elements, image, bands);
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(check_bands(bad->bytes(), shape));
  EXPECT_GE(taken(*bad), bands.size());
  EXPECT_TRUE(check_bands(bad->bytes(), shape)) << "a later process finds no band left and checks none";
}

// Elements over every band are loaded by each: counted in every band's
// memory and, beyond the first, as overlap; local ones only in their band.
TEST(BandVerifier, BandMemoryCountsWhatEachBandLoads) {
  const auto local = local_elements(100, 10, 40);  // 40,000 bytes, 10,000 a band
  auto spanning = local;
  spanning.push_back({0, 4'000, 0, 100});
  const auto bands = bands_of(100, {25, 25, 25});
  const std::uint64_t surface = 64 * 25 * sizeof(Rgba);
  // One byte of parsing per byte of text.
  const auto alone = band_memory(local, 64, bands, 40'000);
  EXPECT_EQ(alone.peak, BAND_PROCESS_BYTES + surface + 10'000);
  EXPECT_EQ(alone.overlap, 0u);
  const auto shared = band_memory(spanning, 64, bands, 44'000);
  EXPECT_EQ(shared.peak, BAND_PROCESS_BYTES + surface + 14'000);
  EXPECT_EQ(shared.overlap, 3 * 4'000u);
}

}  // namespace
}  // namespace zorv_mivo::daemon
