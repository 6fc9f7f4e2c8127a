/*
 * Checks Version::parse and to_string: well-formed text survives a parse and a print unchanged,
 * and the fields hold the parsed numbers.
 */
#include <gtest/gtest.h>

#include "webshell/config.hpp"

namespace webshell {
namespace {

TEST(Version, ParsesAndPrintsWellFormedVersions) {
  const char* texts[] = {"0.1.1", "1.2.3-alpha.1", "1.2.3+build.5", "10.20.30-rc-1+sha.abc", "0.0.0"};
  for (const char* text : texts) {
    const auto version = Version::parse(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->to_string(), text);
  }
  const auto v = Version::parse("0.1.1");
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
}

TEST(Version, RejectsMalformedText) {
  // Refused are: other than three numbers, a leading zero, an empty or underscore-holding
  // pre-release or build part, surrounding spaces, a sign, and a number beyond the field's range.
  const char* texts[] = {"",          "1",      "1.2",    "1.2.3.4", "01.2.3",
                         "1.2.x",     "1..3",   "1.2.3-", "1.2.3+",  "1.2.3-a..b",
                         "1.2.3-a_b", " 1.2.3", "1.2.3 ", "-1.2.3",  "99999999999999999999.0.0"};
  for (const char* text : texts) EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace webshell
