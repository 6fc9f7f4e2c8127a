/*
 * Every function here walks the text one sequence at a time with sequence_length. That call gives
 * either the length of a valid sequence or, negated, the number of bytes that form one invalid
 * subpart. Validation stops at the first negative length, replacement emits U+FFFD for it, and
 * trimming decodes each sequence to a code point and tests it against the White_Space set.
 */
#include "common/utf8.hpp"

#include <array>
#include <cstdint>

namespace zorv_mivo {
namespace {

// Length of the valid sequence starting at `i`, or the length of the maximal
// invalid subpart (at least 1) negated.
int sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // After E0, a first continuation byte below A0 would encode a code point under U+0800 in three
    // bytes, an overlong form.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and lone continuation bytes 80..BF each form an invalid subpart of one byte.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // -k counts the lead and the good continuations before position k as one subpart. For E2 82 41
    // it gives -2, so 41 is examined afresh.
    if (at >= s.size()) return -k;
    const std::uint8_t b = byte(at);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

char32_t decode(std::string_view s, std::size_t i, int len) {
  const auto b = [&](int k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]));
  };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  constexpr std::array<char32_t, 9> SINGLE_SPACES = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Tab through carriage return.
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  for (char32_t w : SINGLE_SPACES) {
    if (c == w) return true;
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int len = sequence_length(bytes, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int len = sequence_length(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      // For F0 9F 41, sequence_length gives -2, so the output is one U+FFFD followed by "A".
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

std::string trim_unicode_whitespace(std::string_view text) {
  // Walk forward over leading white space, remembering where the last
  // non-space character ends, so one pass finds both ends.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    int len = sequence_length(text, i);
    if (len < 0) len = -len;  // callers pass valid text; stay safe anyway
    if (!is_white_space(decode(text, i, len))) {
      if (begin == text.size()) begin = i;
      end = i + static_cast<std::size_t>(len);
    }
    i += static_cast<std::size_t>(len);
  }
  // Empty or all-space text leaves begin at the size and end at 0, which gives an empty string.
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

}  // namespace zorv_mivo
