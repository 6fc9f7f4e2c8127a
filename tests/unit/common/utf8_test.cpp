/*
 * Tests the UTF-8 helpers. `is_valid_utf8` accepts or rejects byte strings by the Unicode rules.
 * `to_valid_utf8` puts one replacement in place of each maximal invalid subpart and leaves valid
 * text untouched. `trim_unicode_whitespace` strips characters with the White_Space property from
 * both ends only. Each test loops over a table and prints the input bytes with any failure.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace zorv_mivo {
namespace {

// The bytes expected in place of each invalid subpart.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheUnicodeRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC2\xA0\xE3\x80\x80\xF0\x9F\x98\x80", true},  // U+00A0, U+3000, U+1F600
      {"\xED\x9F\xBF", true},                          // U+D7FF, just below the surrogates
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\xAF", false},                             // overlong
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},      // lone continuation
      {"\xE3\x80", false},  // truncated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

// Worked case: in "\xE3\x80\xE3\x80\x80" the first two bytes are a truncated prefix and become one
// replacement, and the valid three-byte sequence after them is kept. A surrogate's bytes can never
// begin a valid sequence, so each of the three is replaced alone.
TEST(Utf8, ReplacementUsesOneCharacterPerMaximalInvalidSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF"
       "b",
       "a" + FFFD + "b"},
      {"\xF0\x9F\x98", FFFD},  // truncated 4-byte sequence: one subpart
      {"\xF0\x9F\x98"
       "x",
       FFFD + "x"},
      {"\xE0\x80", FFFD + FFFD},  // E0 80 can never start a sequence
      {"\xC0\xAF", FFFD + FFFD},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xE3\x80\xE3\x80\x80", FFFD + "\xE3\x80\x80"},
      {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(to_valid_utf8(bytes), expected) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, TrimRemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  const std::string white[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Each white-space string is placed at the start, between the two halves and twice at the end.
  // Only the interior copy must survive.
  for (const auto& w : white) {
    EXPECT_EQ(trim_unicode_whitespace(w + "to" + w + "ken" + w + w), "to" + w + "ken") << testing::PrintToString(w);
  }
  // Look-alikes without the White_Space property stay.
  const std::string kept[] = {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\x1C", "\xE1\xA0\x8E"};
  // These look like spacing but lack the White_Space property, so trimming must leave them at both
  // ends.
  for (const auto& k : kept) {
    EXPECT_EQ(trim_unicode_whitespace(k + "t" + k), k + "t" + k) << testing::PrintToString(k);
  }
  // A string made only of white space, ASCII and not, trims to empty.
  EXPECT_EQ(trim_unicode_whitespace(" \xE3\x80\x80\t"), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
}

}  // namespace
}  // namespace zorv_mivo
