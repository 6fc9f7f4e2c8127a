/*
 * Cleans page-supplied names and escapes text for terminals. Both walk the bytes as UTF-8 with
 * decode, which returns one code point, or INVALID for a single bad byte, so each walk always
 * moves forward. clean_file_name replaces or drops characters, then strips dots and blanks and
 * shortens the result. escaped_for_terminal keeps visible characters and writes the rest as
 * escapes.
 */
#include "file_name.hpp"

#include <cstdio>

namespace webshell {
namespace {

// The extension kept when a name is shortened: ".svg", ".tar", never more
// than this many bytes, so a long run after a dot is no extension.
constexpr std::size_t MAX_EXTENSION_BYTES = 16;
// Above the largest Unicode code point 0x10FFFF, so it never equals a decoded value.
constexpr char32_t INVALID = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;  // INVALID for a byte that starts no well-formed sequence
  std::size_t bytes;
};

CodePoint decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // Continuation bytes 0x80 to 0xBF and the lead bytes 0xC0 and 0xC1 get length 0, as does a
  // sequence running past the end; each is then rejected one byte at a time.
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {INVALID, 1};
  // Keeps the payload bits of the lead byte: mask 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {INVALID, 1};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past 0x10FFFF and UTF-16
  // surrogates.
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {INVALID, 1};
  return {value, length};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_dot_or_blank(char c) { return c == '.' || c == ' '; }

std::string_view stripped(std::string_view name) {
  while (!name.empty() && is_dot_or_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_dot_or_blank(name.back())) name.remove_suffix(1);
  return name;
}

// The length of the longest prefix of `text` that ends at a character
// boundary and holds at most `limit` bytes.
std::size_t boundary_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

std::string shortened(std::string_view name) {
  // 255 - 6 = 249 bytes are left for the name itself.
  constexpr std::size_t limit = MAX_NAME_BYTES - NUMBER_BYTES;
  if (name.size() <= limit) return std::string(name);
  const auto dot = name.rfind('.');
  // Example: a 300-byte "….svg" keeps ".svg" and cuts its stem to 245 bytes. A dot more than 16
  // bytes from the end marks no extension, so the whole name is cut at 249.
  const bool has_extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= MAX_EXTENSION_BYTES;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(stem.substr(0, boundary_within(stem, limit - extension.size()))) + std::string(extension);
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  std::string cleaned;
  for (std::size_t at = 0; at < name.size();) {
    const auto [c, bytes] = decode(name, at);
    // Slashes and backslashes become '_', so the result never names another folder.
    if (c == INVALID || is_control(c) || c == '/' || c == '\\') {
      cleaned += '_';
    } else if (!is_bidi_control(c)) {
      cleaned.append(name.substr(at, bytes));
    }
    at += bytes;
  }
  // Example: "..." strips to nothing and is saved as FALLBACK_NAME.
  const std::string result = shortened(stripped(cleaned));
  return result.empty() ? std::string(FALLBACK_NAME) : result;
}

std::string escaped_for_terminal(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, bytes] = decode(text, at);
    char escape[12];
    // A bad byte is escaped alone, since decode advances past only that byte.
    if (c == INVALID || c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escape;
    } else if (is_control(c) || is_bidi_control(c)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(text.substr(at, bytes));
    }
    at += bytes;
  }
  return out;
}

}  // namespace webshell
