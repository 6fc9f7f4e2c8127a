/*
 * Tests the data: URL helpers. data_url_content turns a URL into its raw bytes or nothing when it
 * is not a valid data: URL, and data_url_media_type returns its lower-cased type without
 * parameters, or empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data_url.hpp"

namespace webshell {
namespace {

using namespace std::string_literals;

// The scheme and ";base64" are matched without case, and blanks around parameters are allowed. A
// base64 body is percent-decoded, stripped of blanks, and needs no padding. Otherwise percent
// escapes give raw bytes. Bad base64, a missing comma or another scheme give nothing.
TEST(DataUrl, DecodesWhatAWebViewWouldSave) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"data:image/svg+xml;base64,PHN2Zz4=", "<svg>"},
      {"DATA:application/pdf;BASE64,JVBERi0=", "%PDF-"},
      {"data:;base64,aGk", "hi"},      // padding optional
      {"data:;base64,a G\nk=", "hi"},  // blanks ignored
      {"data:;base64,%61Gk=", "hi"},   // percent-decoded first
      {"data:text/plain;charset=utf-8 ; base64,aGk=", "hi"},
      {"data:text/plain,a%20b%00c%ff", "a b\0c\xff"s},  // bytes, not text
      {"data:,", ""},
      {"data:text/plain;base64x,aGk=", "aGk="},  // not base64
      {"data:;base64,a", std::nullopt},
      {"data:;base64,a*b=", std::nullopt},
      {"data:text/plain", std::nullopt},  // no comma
      {"https://example.com/a.svg", std::nullopt},
      {"dat:,x", std::nullopt},
  };
  for (const auto& [url, content] : cases) EXPECT_EQ(data_url_content(url), content) << url;
}

// Blanks around the type are trimmed, and anything that is not a valid data: URL gives an empty
// string instead of an error.
TEST(DataUrl, MediaTypeWithoutParametersInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"data:image/svg+xml;base64,PHN2Zz4=", "image/svg+xml"},
      {"DATA:Application/PDF;BASE64,JVBERi0=", "application/pdf"},
      {"data: text/html ;charset=utf-8,<p>", "text/html"},
      {"data:,hi", ""},
      {"data:image/svg+xml", ""},  // no comma: no data: URL
      {"https://example.com/a.svg", ""},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(data_url_media_type(url), type) << url;
}

}  // namespace
}  // namespace webshell
