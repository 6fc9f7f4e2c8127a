/*
 * Parses a data: URL by hand. Both public functions match the scheme case-insensitively and split
 * at the first comma: the part before is the media type with its parameters, the part after is the
 * payload. data_url_media_type reads only the type. data_url_content percent-decodes the whole
 * payload and, when says_base64 finds the ";base64" marker, runs it through the forgiving base64
 * decoder. The two share no state and can be called in any order.
 */
#include "data_url.hpp"

#include <QByteArray>
#include <algorithm>
#include <cctype>

#include "ascii_case.hpp"

namespace webshell {
namespace {

constexpr std::string_view SCHEME = "data:";
constexpr std::string_view BASE64 = "base64";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Strips the five blanks that is_blank names from both ends; an all-blank text becomes empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// True when the media type ends in ";base64", spaces allowed before the word.
bool says_base64(std::string_view type) {
  type = trimmed(type);
  // Example: " text/plain ; BASE64 " trims to "text/plain ; BASE64", and its last six bytes match.
  // With those and the spaces before them removed, the type ends in ';', so the result is true; a
  // bare "base64" with no ';' is false.
  if (type.size() < BASE64.size() || !equals_ignoring_case(type.substr(type.size() - BASE64.size()), BASE64)) {
    return false;
  }
  type.remove_suffix(BASE64.size());
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return !type.empty() && type.back() == ';';
}

// Base64 after the web's "forgiving" rules; Qt's decoder would also take a
// lone last character, which carries no whole byte.
std::optional<QByteArray> base64_decoded(QByteArray text) {
  text.removeIf([](char c) { return is_blank(c); });
  qsizetype digits = text.size();
  // At most two trailing '=' are left out of the count, so "QQ==" counts 2 digits and "QUJD"
  // counts 4.
  for (int pad = 0; pad < 2 && digits > 0 && text[digits - 1] == '='; ++pad) --digits;
  // A remainder of 1 leaves a single digit, six bits, which makes no whole byte; "QUJDR" has 5
  // digits and is refused.
  if (digits % 4 == 1) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(decoded.decoded);
}

}  // namespace

std::string data_url_media_type(std::string_view url) {
  if (url.size() < SCHEME.size() || !equals_ignoring_case(url.substr(0, SCHEME.size()), SCHEME)) return {};
  url.remove_prefix(SCHEME.size());
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return {};
  // The type ends at the first ';' or at the comma, whichever comes first; "data:,x" gives an
  // empty type.
  const std::string_view type = trimmed(url.substr(0, std::min(comma, url.find(';'))));
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<std::string> data_url_content(std::string_view url) {
  if (url.size() < SCHEME.size() || !equals_ignoring_case(url.substr(0, SCHEME.size()), SCHEME)) return std::nullopt;
  url.remove_prefix(SCHEME.size());
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto body = url.substr(comma + 1);
  // Percent decoding runs first, over the whole payload, so a base64 payload may itself carry
  // %-escapes.
  QByteArray content = QByteArray::fromPercentEncoding(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
  if (says_base64(url.substr(0, comma))) {
    auto decoded = base64_decoded(std::move(content));
    if (!decoded) return std::nullopt;
    content = std::move(*decoded);
  }
  return content.toStdString();
}

}  // namespace webshell
