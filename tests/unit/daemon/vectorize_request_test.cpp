/*
 * Tests read_vectorize_request, which takes a JSON body and decodes png_base64 into memory
 * obtained from a caller-supplied PngMemory function. Every table case is first checked against
 * tree_decision, a full nlohmann::json parse, so the table's expected message is proven before the
 * reader must give the same message with status 400. The Memory helper records each size
 * requested. That lets the tests require one allocation of the exact decoded size for a valid
 * body, and none for a body refused before its base64 is looked at.
 */
#include "daemon/vectorize_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/limits.hpp"

namespace zorv_mivo::daemon {
namespace {

// Compared verbatim with the reader's error message.
constexpr const char* NOT_JSON = "the request body is not valid JSON";
constexpr const char* FIELDS = "png_base64 and filename are required text fields";
constexpr const char* NOT_BASE64 = "png_base64 is not valid base64";

// Memory for the PNG, recording what the reader asked for.
struct Memory {
  std::vector<std::byte> bytes;
  std::vector<std::size_t> asked;

  // The closure captures this, so the Memory must outlive the read. Each call records n and
  // refills the vector with one fixed byte. A second call would reallocate it and leave an earlier
  // span dangling.
  PngMemory allocate() {
    return [this](std::size_t n) -> Outcome<std::span<std::byte>> {
      asked.push_back(n);
      bytes.assign(n, std::byte{0xEE});
      return std::span(bytes);
    };
  }
  // Only the first png_size bytes count, since the memory asked for may be larger than the decoded
  // PNG.
  std::string png(const VectorizeRequest& request) const {
    return {reinterpret_cast<const char*>(bytes.data()), request.png_size};
  }
};

// The decision a parsed tree gives the same body: the reader must keep it.
std::string tree_decision(const std::string& body) {
  // A parse error yields a discarded value instead of an exception. For a repeated key the parsed
  // tree keeps the last copy.
  const auto tree = nlohmann::json::parse(body, nullptr, false);
  if (tree.is_discarded()) return NOT_JSON;
  if (!tree.is_object() || !tree.contains("png_base64") || !tree["png_base64"].is_string() ||
      !tree.contains("filename") || !tree["filename"].is_string()) {
    return FIELDS;
  }
  if (!base64_decode(tree["png_base64"].get<std::string>())) return NOT_BASE64;
  return "";
}

// For example, nested(3) gives [[[]]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The cases cover deep nesting, duplicate keys and a 3,000,001-character text. That length is one
// over a multiple of four, so it cannot be valid base64.
TEST(VectorizeRequest, RefusesEveryShapeATreeRefuses) {
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {"", NOT_JSON},
      {"{", NOT_JSON},
      {R"({"png_base64":"QUJD","filename":"a.png"} x)", NOT_JSON},
      {R"({"png_base64":"QUJD","filename":"a.png"}{})", NOT_JSON},
      {R"({"png_base64":"QUJD","filename":"a.png",})", NOT_JSON},
      {R"(/**/{"png_base64":"QUJD","filename":"a.png"})", NOT_JSON},
      {"{\"png_base64\":\"QUJD\",\"filename\":\"a\tb\"}", NOT_JSON},        // raw control character
      {"{\"png_base64\":\"QUJD\",\"filename\":\"a\xFF.png\"}", NOT_JSON},   // not UTF-8
      {R"({"png_base64":"QUJD","filename":"\ud800.png"})", NOT_JSON},       // lone surrogate
      {R"({"png_base64":"QUJD","filename":"a.png","n":1e999})", NOT_JSON},  // overflowing number
      {R"({"png_base64":"QUJD","filename":"a.png","n":NaN})", NOT_JSON},
      {std::string(1'000'000, '['), NOT_JSON},
      {R"({"png_base64":"QUJD","filename":"a.png","deep":)" + std::string(1'000'000, '{'), NOT_JSON},
      {"[]", FIELDS},
      {"null", FIELDS},
      {R"("QUJD")", FIELDS},
      {"{}", FIELDS},
      {R"([{"png_base64":"QUJD","filename":"a.png"}])", FIELDS},
      {R"({"png_base64":"QUJD"})", FIELDS},
      {R"({"filename":"a.png"})", FIELDS},
      {R"({"png_base64":12,"filename":"a.png"})", FIELDS},
      {R"({"png_base64":"QUJD","filename":null})", FIELDS},
      {R"({"png_base64":"QUJD","filename":["a.png"]})", FIELDS},
      {R"({"png_base64":{"png_base64":"QUJD"},"filename":"a.png"})", FIELDS},
      {R"({"wrap":{"png_base64":"QUJD","filename":"a.png"}})", FIELDS},
      {R"({"PNG_BASE64":"QUJD","filename":"a.png"})", FIELDS},
      {R"({"png_base64":"QUJD","filename":"a.png","png_base64":false})", FIELDS},  // the last copy counts
      {R"({"png_base64":"QUJD","filename":"a.png","filename":[)" + nested(100'000) + "]}", FIELDS},
      {nested(1'000'000), FIELDS},
      {R"({"png_base64":"Q","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QUJDR","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QU JD","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QUJD\n","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QU-_","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QUJD====","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QU=D","filename":"a.png"})", NOT_BASE64},
      {R"({"png_base64":"QUJD","filename":"a.png","png_base64":"QUJ!"})", NOT_BASE64},
      {R"({"png_base64":")" + std::string(3'000'001, 'A') + R"(","filename":"a.png"})", NOT_BASE64},
  };
  for (const auto& c : cases) {
    // Million-character bodies would flood the failure output, so only their start is shown.
    const auto shown = c.body.substr(0, 80);
    ASSERT_EQ(tree_decision(c.body), c.message) << "the table is wrong about " << shown;
    Memory memory;
    const auto read = read_vectorize_request(c.body, memory.allocate());
    ASSERT_FALSE(read) << shown;
    EXPECT_EQ(read.error().status, 400) << shown;
    EXPECT_EQ(read.error().message, c.message) << shown;
    // A pointer comparison, which works because the table uses these same constants. Bad base64
    // may only be found while decoding, after memory was sized from the text, so those cases may
    // have allocated.
    if (c.message != NOT_BASE64) {
      EXPECT_TRUE(memory.asked.empty()) << "memory taken for " << shown;
    }
  }
}

// The last string value of each field wins; earlier values of any kind or validity are skipped.
// Keys match after unescaping, and same-named keys inside nested objects or arrays do not count. A
// BOM and surrounding white space are accepted, and so is base64 without padding.
TEST(VectorizeRequest, KeepsTheLastStringOfEachFieldAndSkipsTheRest) {
  const struct {
    std::string body;
    std::string filename;
    std::string png;
  } cases[] = {
      {R"({"png_base64":"QUJD","filename":"a.png"})", "a.png", "ABC"},
      {R"({"filename":"a.png","png_base64":"QUI="})", "a.png", "AB"},
      {R"({"filename":"a.png","png_base64":"QUI"})", "a.png", "AB"},
      {R"({"filename":"a.png","png_base64":"QQ=="})", "a.png", "A"},
      {R"({"filename":"a.png","png_base64":"QQ"})", "a.png", "A"},
      {R"({"filename":"","png_base64":""})", "", ""},
      {R"({"png_base64":"QUJD","filename":"a\"b\\c\/d\u00e9\ud83d\ude00.png"})", "a\"b\\c/d\u00e9\U0001F600.png",
       "ABC"},
      {R"({"png\u005fbase64":"QUJD","file\u006eame":"a.png"})", "a.png", "ABC"},
      {"\xEF\xBB\xBF {\"png_base64\":\"QUJD\",\"filename\":\"a.png\"}\n\t ", "a.png", "ABC"},  // BOM, white space
      {R"({"png_base64":7,"filename":"x","png_base64":"QUJD","filename":"a.png"})", "a.png", "ABC"},
      {R"({"png_base64":"QUJ!","filename":"a.png","png_base64":"QUJD"})", "a.png", "ABC"},
      {R"({"a":null,"b":true,"c":-1,"d":18446744073709551615,"e":1.5e3,"f":{"png_base64":1},)"
       R"("png_base64":"QUJD","g":["filename",{"filename":2}],"filename":"a.png","h":)" +
           nested(1'000'000) + "}",
       "a.png", "ABC"},
  };
  for (const auto& c : cases) {
    const auto shown = c.body.substr(0, 80);
    ASSERT_EQ(tree_decision(c.body), "") << "the table is wrong about " << shown;
    Memory memory;
    const auto read = read_vectorize_request(c.body, memory.allocate());
    ASSERT_TRUE(read) << shown << ": " << read.error().message;
    EXPECT_EQ(read->filename, c.filename) << shown;
    EXPECT_EQ(memory.png(*read), c.png) << shown;
    // One request, of exactly the decoded size: QUI= asks for 2 and an empty text for 0.
    EXPECT_EQ(memory.asked, std::vector<std::size_t>{c.png.size()}) << shown;
  }
}

// A large PNG is decoded once, into the caller's memory, sized from the text.
TEST(VectorizeRequest, DecodesALargePngStraightIntoTheCallersMemory) {
  // 12 MiB is a multiple of 3, so the extra byte makes the text end with padding.
  std::string png(12 * MiB + 1, '\0');
  // Bytes vary along the buffer, so a shifted or misplaced byte would not compare equal.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 131 + (i >> 9));
  const auto text = base64_encode(png);
  // The filename comes first and a field follows the large string, so the reader must read on
  // after it.
  const auto body = R"({"filename":"big.png","png_base64":")" + text + R"(","after":[1,2,3]})";
  Memory memory;
  const auto read = read_vectorize_request(body, memory.allocate());
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(memory.asked.size(), 1u);
  // The request may round up from the text length, but by no more than 3 bytes past text.size() /
  // 4 * 3.
  EXPECT_LE(memory.asked[0], text.size() / 4 * 3 + 3);
  EXPECT_EQ(read->png_size, png.size());
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing two 12 MiB strings.
  EXPECT_TRUE(memory.png(*read) == png);
}

// The allocator's refusal must come back unchanged, with its own status and message.
TEST(VectorizeRequest, PassesOnTheCallersRefusalOfMemory) {
  const auto read = read_vectorize_request(R"({"png_base64":"QUJD","filename":"a.png"})", [](std::size_t) {
    return Outcome<std::span<std::byte>>(zorv::unexpected(ApiError{503, "no memory"}));
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().status, 503);
  EXPECT_EQ(read.error().message, "no memory");
}

}  // namespace
}  // namespace zorv_mivo::daemon
