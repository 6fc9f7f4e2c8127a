/*
 * Checks that make_init_script puts the token inside single quotes in a fixed global assignment,
 * escaping only backslashes and single quotes.
 */
#include "launcher/init_script.hpp"

#include <gtest/gtest.h>

namespace zorv_mivo {
namespace {

TEST(InitScript, EscapesBackslashesThenQuotesAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc-123", "abc-123"},
      {R"(a\b)", R"(a\\b)"},
      {"it's", R"(it\'s)"},
      {R"(\')", R"(\\\')"},  // a backslash before a quote: three backslashes, then the quote
      {"\"q\"\t\n\r\x01", "\"q\"\t\n\r\x01"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xED\x95\x9C", "\xE2\x80\xA8\xE2\x80\xA9\xED\x95\x9C"},
  };
  // Double quotes, tabs, line breaks, control bytes and multi-byte sequences all pass through
  // unchanged.
  for (const auto& [token, escaped] : cases) {
    EXPECT_EQ(make_init_script(token),
              "window.__ZORV_MIVO__ = { apiBase: 'http://127.0.0.1:9860', session: '" + escaped + "' };")
        << testing::PrintToString(token);
  }
}

}  // namespace
}  // namespace zorv_mivo
