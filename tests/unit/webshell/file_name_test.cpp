#include "file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace webshell {
namespace {

using namespace std::string_literals;

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FileName, CleansWhatAPageAsksForIntoOnePlainVisibleName) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.svg", "photo.svg"},
      {"사진 (최종).pdf", "사진 (최종).pdf"},
      // hidden files and names the folder would not show as given
      {".bash_login", "bash_login"},
      {"...hidden.svg", "hidden.svg"},
      {"  spaced .svg  ", "spaced .svg"},
      {"trailing.svg. . .", "trailing.svg"},
      // path separators
      {"../etc/passwd.svg", "_etc_passwd.svg"},
      {"a\\b.svg", "a_b.svg"},
      // control characters, C0, DEL and C1
      {"esc\x1b[31mred\a.svg", "esc_[31mred_.svg"},
      {"line\nbreak\r\t.svg", "line_break__.svg"},
      {"\x7f\u0085.svg", "__.svg"},
      {"nul\0.svg"s, "nul_.svg"},
      // bidirectional controls are dropped: this one displayed as "reporths.svg"
      {"report\u202Egvs.sh", "reportgvs.sh"},
      {"a\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069b.svg", "ab.svg"},
      // bytes that are no UTF-8: a stray continuation, an overlong form, a surrogate
      {"bad\xff\x80.svg", "bad__.svg"},
      {"\xc0\xaf\xed\xa0\x80.svg", "_____.svg"},
      // nothing left
      {"", "download"},
      {"...", "download"},
      {" . ", "download"},
      {"\u202E\u2066", "download"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(clean_file_name(name), expected) << name;
}

TEST(FileName, ShortensKeepingTheExtensionAndWholeCharactersSoANumberStillFits) {
  const std::string korean = "한";  // three bytes
  const std::pair<std::string, std::string> cases[] = {
      // 83 characters save once, and " (1)" must still fit: 81 remain
      {repeated(korean, 83) + ".svg", repeated(korean, 81) + ".svg"},
      {repeated("x", 249), repeated("x", 249)},
      {repeated("x", 300), repeated("x", 249)},
      {repeated("x", 300) + ".pdf", repeated("x", 245) + ".pdf"},
      // a long run after the last dot is no extension
      {repeated("a", 240) + "." + repeated("b", 40), repeated("a", 240) + "." + repeated("b", 8)},
      // a cut inside a character moves back to its start
      {"x" + repeated(korean, 100) + ".svg", "x" + repeated(korean, 81) + ".svg"},
  };
  for (const auto& [name, expected] : cases) {
    const std::string cleaned = clean_file_name(name);
    EXPECT_EQ(cleaned, expected) << name.size();
    EXPECT_LE(cleaned.size() + std::string(" (999)").size(), MAX_NAME_BYTES);
  }
}

TEST(FileName, EscapesWhatWouldActOnATerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain 한국어 text", "plain 한국어 text"},
      {"could not save \x1b[31mred\x07", "could not save \\x1b[31mred\\x07"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {"report\u202Egvs.sh", "report\\u202egvs.sh"},
      {"\u0085\x7f", "\\u0085\\x7f"},
      {"\xff", "\\xff"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escaped_for_terminal(text), expected) << expected;
}

}  // namespace
}  // namespace webshell
