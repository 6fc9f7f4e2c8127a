// Exactness of the conversion: decode, rectangles, SVG, PDF and the verifier that judges them.
#include <gtest/gtest.h>

#include <string>

#include "daemon/engine.hpp"
#include "daemon/png_decode.hpp"
#include "daemon/rect_merge.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"
#include "zorv_test/png_fixture.hpp"

namespace zorv_mivo::daemon {
namespace {

using zorv_test::encode_png;
using zorv_test::make_image;
using zorv_test::PngLayout;
using zorv_test::with_claimed_size;

// One test picture plus the PNG layout and interlacing it is encoded with. Encoding and decoding
// must give the same pixels back.
struct Fixture {
  const char* name;
  Image image;
  PngLayout layout;
  bool interlaced = false;
};

// GoogleTest prints a failing parameter with this overload, so failures name the fixture instead
// of dumping its pixels.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

// An opaque grey with all three channels equal.
Rgba grey(std::uint8_t v) { return pack_rgba(v, v, v, 255); }

std::vector<Fixture> fixtures() {
  const auto art = [](std::uint32_t x, std::uint32_t y) {
    static constexpr Rgba COLOURS[] = {pack_rgba(255, 0, 0, 255), pack_rgba(0, 128, 255, 255),
                                       pack_rgba(20, 20, 20, 255), pack_rgba(0, 0, 0, 0)};
    // The index mixes x and y so neighbouring pixels differ. For example, x=1, y=1 gives 0+7+1=8,
    // and 8 % 4 = 0 selects red. The fourth colour is fully transparent, so the palette layout
    // needs transparency data.
    return COLOURS[(x / 3 + y * 7 + x * y) % 4];
  };
  return {
      {"rgba", make_image(17, 11, art), PngLayout::Rgba8},
      {"rgb_interlaced",
       make_image(23, 19, [](auto x, auto y) { return pack_rgba(uint8_t(x * 11), uint8_t(y * 13), 77, 255); }),
       PngLayout::Rgb8, true},
      {"palette_with_trns", make_image(16, 9, art), PngLayout::Palette8},
      {"grey16", make_image(12, 12, [](auto x, auto y) { return grey(uint8_t(x * 20 + y)); }), PngLayout::Grey16},
      {"grey16_interlaced", make_image(9, 14, [](auto x, auto y) { return grey(uint8_t(x * y * 3)); }),
       PngLayout::Grey16, true},
      {"grey_alpha",
       make_image(8, 8,
                  [](auto x, auto y) {
                    // Alpha rises by 36 a row, reaching 252 on row 7, while grey rises along x, so
                    // every row tests a different alpha.
                    return pack_rgba(uint8_t(x * 30), uint8_t(x * 30), uint8_t(x * 30), uint8_t(y * 36));
                  }),
       PngLayout::GreyAlpha8},
      {"grey1", make_image(13, 5, [](auto x, auto y) { return grey((x + y) % 3 ? 255 : 0); }), PngLayout::Grey1},
      {"fully_transparent", make_image(6, 4, [](auto, auto) { return pack_rgba(9, 9, 9, 0); }), PngLayout::Rgba8},
      {"one_pixel", make_image(1, 1, [](auto, auto) { return pack_rgba(1, 2, 3, 255); }), PngLayout::Rgba8},
      {"line_1xN", make_image(1, 40, [](auto, auto y) { return grey(uint8_t(y / 4 * 25)); }), PngLayout::Rgb8},
      {"line_Nx1", make_image(40, 1, [](auto x, auto) { return grey(uint8_t(x / 5 * 30)); }), PngLayout::Rgb8},
      {"every_alpha",
       make_image(
           16, 16,
           [](auto x, auto y) { return pack_rgba(uint8_t(255 - x * 16), uint8_t(y * 16), 200, uint8_t(y * 16 + x)); }),
       PngLayout::Rgba8},
  };
}

class ExactConversion : public ::testing::TestWithParam<Fixture> {};

// The round trip comes first: decoding the encoded PNG must return the exact size and pixels. Then
// the full conversion must pass its own verification and produce a PDF header.
TEST_P(ExactConversion, DecodesLosslesslyAndPassesVerification) {
  const auto& fixture = GetParam();
  const auto png = encode_png(fixture.image, fixture.layout, fixture.interlaced);
  const auto decoded = decode_png(png);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, fixture.image.width);
  EXPECT_EQ(decoded->height, fixture.image.height);
  EXPECT_EQ(decoded->pixels, fixture.image.pixels);

  const auto converted = convert_png(png);
  ASSERT_TRUE(converted) << converted.error().message;
  EXPECT_TRUE(converted->passed);
  EXPECT_TRUE(converted->pdf.starts_with("%PDF-"));
  // The text built here is the width value, the closing quote, the height attribute and the height
  // value, so a match needs both sizes side by side.
  const auto size = std::to_string(fixture.image.width) + "\" height=\"" + std::to_string(fixture.image.height);
  EXPECT_NE(converted->svg.find(size), std::string::npos);
  EXPECT_NE(converted->svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
}

// Parameter names become test names, so each fixture name must consist only of letters, digits and
// underscores, as these do.
INSTANTIATE_TEST_SUITE_P(Layouts, ExactConversion, ::testing::ValuesIn(fixtures()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Rectangles, MergeEqualRunsAcrossRows) {
  // A uniform 50x30 picture must merge into a single rectangle covering it all.
  const auto flat = merge_rectangles(make_image(50, 30, [](auto, auto) { return grey(7); }));
  ASSERT_EQ(flat.rects.size(), 1u);
  EXPECT_EQ(flat.rects[0].w, 50u);
  EXPECT_EQ(flat.rects[0].h, 30u);
  // Two vertical stripes and a transparent hole: one rectangle per stripe, none for the hole.
  const auto stripes = merge_rectangles(make_image(6, 4, [](auto x, auto) {
    // Columns 0–1 are black, 2–3 transparent and 4–5 light grey. The result is two colours with
    // one 2x4 rectangle each, and nothing for the transparent columns.
    return x < 2 ? grey(0) : x < 4 ? pack_rgba(0, 0, 0, 0) : grey(200);
  }));
  EXPECT_EQ(stripes.colours.size(), 2u);
  EXPECT_EQ(stripes.rects.size(), 2u);
}

// Small pictures where outlines meet, nest or touch, each converted and
// judged by the verifier.
std::vector<Fixture> outline_fixtures() {
  const Rgba ink = pack_rgba(20, 30, 200, 255);
  const Rgba paper = pack_rgba(250, 250, 240, 255);
  const Rgba clear = pack_rgba(0, 0, 0, 0);
  // True when the larger of the x and y distances from (c,c) equals r, which draws a square ring.
  // With c=5 and r=1 this is the 3x3 border around the centre.
  const auto ring = [](std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t r) {
    return std::max(x > c ? x - c : c - x, y > c ? y - c : c - y) == r;
  };
  return {
      {"hole_transparent",
       make_image(9, 7, [&](auto x, auto y) { return x > 2 && x < 6 && y > 1 && y < 5 ? clear : ink; }),
       PngLayout::Rgba8},
      {"hole_other_colour",
       make_image(8, 8, [&](auto x, auto y) { return x > 1 && x < 6 && y > 1 && y < 6 ? paper : ink; }),
       PngLayout::Rgb8},
      {"island_in_a_hole_of_its_own_colour",
       make_image(
           11, 11,
           [&](auto x, auto y) { return ring(x, y, 5, 5) || ring(x, y, 5, 1) || (x == 5 && y == 5) ? ink : paper; }),
       PngLayout::Rgb8},
      {"touching_at_one_edge",
       make_image(6, 5, [&](auto x, auto y) { return (x < 3 && y < 2) || (x >= 2 && y >= 2) ? ink : clear; }),
       PngLayout::Rgba8},
      {"diagonal_contacts", make_image(7, 6, [&](auto x, auto y) { return (x + y) % 2 ? ink : paper; }),
       PngLayout::Rgb8},
      {"diagonal_contacts_transparent",
       make_image(5, 5, [&](auto x, auto y) { return x == y || x + y == 4 ? ink : clear; }), PngLayout::Rgba8},
      {"partial_alpha_regions",
       make_image(12, 9,
                  [](auto x, auto y) {
                    // Alpha 1+21x runs from 1 to 232, never 0, so every coloured square shows.
                    // Squares where (x/3+y/3) is even are left fully transparent.
                    return (x / 3 + y / 3) % 2 ? pack_rgba(200, 10, 90, uint8_t(1 + x * 21)) : pack_rgba(0, 0, 0, 0);
                  }),
       PngLayout::Rgba8},
      {"spiral",
       make_image(9, 9,
                  [&](auto x, auto y) {
                    static constexpr const char* ROWS[] = {"#########", "........#", "#######.#",
                                                           "#.....#.#", "#.###.#.#", "#.#...#.#",
                                                           "#.#####.#", "#.......#", "#########"};
                    // Wall pixels are ink and the gaps are paper, giving one winding ink region
                    // with paper wound inside it.
                    return ROWS[y][x] == '#' ? ink : paper;
                  }),
       PngLayout::Rgb8},
      {"background_within_transparency_and_partial_alpha",
       make_image(14, 10,
                  [&](auto x, auto y) {
                    // A transparent top row and left column, a half-transparent right column and
                    // bottom row, a mixed block, a transparent hole and a half-transparent red
                    // pixel. An opaque background must cover the paper without spilling onto any
                    // of these.
                    if (x == 0 || y == 0) return clear;
                    if (x == 13 || y == 9) return pack_rgba(20, 30, 200, 100);
                    if (x > 3 && x < 9 && y > 2 && y < 7) return (x + y) % 3 ? ink : pack_rgba(240, 20, 20, 255);
                    if (x == 11 && y == 4) return clear;
                    return x == 2 && y == 5 ? pack_rgba(240, 20, 20, 128) : paper;
                  }),
       PngLayout::Rgba8},
      {"one_pixel", make_image(1, 1, [&](auto, auto) { return ink; }), PngLayout::Rgb8},
      {"one_row", make_image(31, 1, [&](auto x, auto) { return x % 5 == 0 ? paper
                                                               : x % 7    ? ink
                                                                          : clear; }),
       PngLayout::Rgba8},
      {"one_column", make_image(1, 23, [&](auto, auto y) { return y % 4 ? ink : paper; }), PngLayout::Rgb8},
  };
}

// The same round-trip and verification test, run over pictures chosen for their outlines.
INSTANTIATE_TEST_SUITE_P(Outlines, ExactConversion, ::testing::ValuesIn(outline_fixtures()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SvgSyntax, ShortestPathTextStillRendersExactly) {
  // A 2x2 block, two pixels touching at a corner, a lone pixel and a
  // half-transparent pixel: one open outline per region, "H"/"V" where
  // shorter than "h"/"v", a relative move only where it saves characters,
  // the diagonal pair in one outline, shortest colour and opacity forms.
  const Rgba blue = pack_rgba(0, 128, 255, 255);
  const auto image = make_image(12, 2, [&](std::uint32_t x, std::uint32_t y) {
    if (x < 2 || (y == 1 && (x == 5 || x == 10)) || (y == 0 && x == 4)) return blue;
    return x == 11 && y == 0 ? pack_rgba(255, 0, 0, 128) : pack_rgba(0, 0, 0, 0);
  });
  const auto svg = emit_svg(merge_rectangles(image), image);
  // The exact bytes are pinned, so any change to path, colour or opacity formatting must update
  // this string.
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"2\" viewBox=\"0 0 12 2\" "
            "shape-rendering=\"crispEdges\">\n"
            "<path fill=\"#0080ff\" d=\"M4 0h1v1h1v1H5V1H4M0 0h2v2H0M10 1h1v1h-1\"/>"
            "<path fill=\"#f00\" fill-opacity=\".501\" d=\"M11 0h1v1h-1\"/>\n</svg>\n");
  // The shortened text must still render to the source pixels.
  EXPECT_TRUE(svg_matches_image(svg, image));
}

TEST(SvgSyntax, OpaqueBackgroundPaintedFirstUnderTheOtherColours) {
  // The white background goes first over every opaque pixel, so it needs no
  // hole where the red pixel lies, but stops at the transparent column.
  const auto image = make_image(5, 3, [](std::uint32_t x, std::uint32_t y) {
    if (x == 4) return pack_rgba(0, 0, 0, 0);
    return x == 1 && y == 1 ? pack_rgba(255, 0, 0, 255) : pack_rgba(255, 255, 255, 255);
  });
  const auto svg = emit_svg(merge_rectangles(image), image);
  // The background is one 4x3 rectangle ending before the transparent column. The red pixel
  // follows it in the document so it paints on top.
  EXPECT_NE(svg.find("<path fill=\"#fff\" d=\"M0 0h4v3H0\"/><path fill=\"#f00\" d=\"M1 1h1v1H1\"/>"), std::string::npos)
      << svg;
  EXPECT_TRUE(svg_matches_image(svg, image));
}

TEST(SvgSyntax, OpacityTextKeepsEveryAlpha) {
  // Each alpha alone on a pixel, so the verifier checks each value's text.
  const auto image = make_image(16, 16, [](auto x, auto y) { return pack_rgba(90, 200, 30, uint8_t(y * 16 + x)); });
  const auto svg = emit_svg(merge_rectangles(image), image);
  EXPECT_TRUE(svg_matches_image(svg, image));
  // The 256 alphas appear one per pixel, so every opacity string is written once and each is
  // checked by rendering.
  EXPECT_EQ(svg.find("fill-opacity=\"0"), std::string::npos) << "leading zero kept";
  // Two alphas meeting at ".5" would mean two pixels share one opacity text.
  EXPECT_EQ(svg.find("fill-opacity=\".5\""), std::string::npos) << "an alpha boundary chosen";
}

TEST(Verifier, JudgesAlteredSvgFailed) {
  const auto image = make_image(5, 4, [](auto x, auto y) {
    return x == 0 && y == 0 ? pack_rgba(0, 0, 0, 0) : (x + y) % 2 ? grey(10) : pack_rgba(200, 50, 50, 128);
  });
  const auto svg = emit_svg(merge_rectangles(image), image);
  ASSERT_TRUE(svg_matches_image(svg, image));

  // The document of a picture one pixel away from the source.
  const auto of_changed_pixel = [&](std::uint32_t x, std::uint32_t y, Rgba to) {
    auto altered = image;
    altered.pixels[std::size_t{y} * image.width + x] = to;
    return emit_svg(merge_rectangles(altered), altered);
  };
  // Replaces the first occurrence only; a missing target is reported as a failure of its own.
  const auto replaced = [&](std::string from, std::string to) {
    auto altered = svg;
    const auto at = altered.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return altered.replace(at, from.size(), to);
  };
  // ".501" is the opacity text for alpha 128, as pinned in the shortest-text test above.
  const std::pair<const char*, std::string> alterations[] = {
      {"colour changed by one step", replaced("#0a0a0a", "#0a0a0b")},
      {"opacity changed", replaced("fill-opacity=\".501\"", "fill-opacity=\".6\"")},
      {"transparent pixel painted", replaced("</svg>", "<path fill=\"#000\" d=\"M0 0h1v1h-1z\"/></svg>")},
      {"pixel missing", of_changed_pixel(4, 3, pack_rgba(0, 0, 0, 0))},
      {"pixel of the other colour", of_changed_pixel(2, 2, grey(10))},
      {"not an SVG", "<svg"},
  };
  for (const auto& [what, altered] : alterations) EXPECT_FALSE(svg_matches_image(altered, image)) << what;
}

TEST(Verifier, LongDocumentsRenderedInSlicesStayExact) {
  // More colours than one slice holds: every pixel its own colour.
  const auto image =
      make_image(128, 100, [](auto x, auto y) { return pack_rgba(uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255); });
  const auto svg = emit_svg(merge_rectangles(image), image);
  EXPECT_TRUE(svg_matches_image(svg, image));
  auto last_pixel_wrong = svg;
  // Starts six characters into the digits of the document's last colour attribute, so only the
  // final painted path changes.
  last_pixel_wrong.replace(last_pixel_wrong.rfind("fill=\"#") + 7, 6, "000000");
  EXPECT_FALSE(svg_matches_image(last_pixel_wrong, image));
}

TEST(Decoder, RefusesDamagedAndOversizedInput) {
  const auto good = encode_png(make_image(4, 4, [](auto, auto) { return grey(1); }), PngLayout::Rgb8);
  auto bad_crc = good;
  // Flipping bits here makes the stored and computed checksums disagree, which must give 422.
  bad_crc[30] = static_cast<char>(bad_crc[30] ^ 0x55);  // inside IHDR's checked bytes
  // A 1x1 picture whose header claims another size.
  const auto huge_header = [](std::uint32_t w, std::uint32_t h) {
    // Only the header's size changes; the pixel data stays 1x1. The expected 413 rather than 422
    // shows the size limit is judged from the header.
    return with_claimed_size(encode_png(make_image(1, 1, [](auto, auto) { return grey(1); }), PngLayout::Rgb8), w, h);
  };
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } rows[] = {
      {"empty", "", 422},
      {"text", "hello, not a picture", 422},
      {"signature only", good.substr(0, 8), 422},
      {"truncated", good.substr(0, good.size() / 2), 422},
      {"bad checksum", bad_crc, 422},
      {"wider than 8192", huge_header(8193, 1), 413},
      {"more than 40 megapixels", huge_header(8000, 5001), 413},
  };
  // Every row must fail with its listed status and a non-empty message.
  for (const auto& row : rows) {
    const auto result = decode_png(row.bytes);
    ASSERT_FALSE(result) << row.what;
    EXPECT_EQ(result.error().status, row.status) << row.what;
    EXPECT_FALSE(result.error().message.empty()) << row.what;
  }
}

}  // namespace
}  // namespace zorv_mivo::daemon
