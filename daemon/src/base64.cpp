/*
 * Encodes and decodes standard base64 with "+", "/" and "=" padding. The decoded size follows from
 * the text's length alone, so a caller can obtain exactly that much memory and then decode into it
 * with base64_decode_into; base64_decode does both steps into a string.
 */
#include "daemon/base64.hpp"

#include <array>
#include <cstdint>

namespace zorv_mivo::daemon {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t INVALID = 0xFF;

// Every byte outside the alphabet maps to INVALID, which makes decoding reject it.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
  return table;
}
constexpr auto DECODE = make_decode_table();

// The text without its "=" padding, which is only allowed to complete the
// last group of four.
std::string_view without_padding(std::string_view text) {
  // Padding is stripped only from text whose length is a multiple of four; an "=" anywhere else
  // stays and fails decoding as an invalid character.
  if (text.size() % 4 == 0 && !text.empty()) {
    text.remove_suffix(text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1);
  }
  return text;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  std::size_t o = out.size();
  // The output is pre-filled with "=", so the last group's padding is already in place and the
  // tail below writes only the characters that carry data, e.g. one remaining byte writes two
  // characters and leaves two "=".
  out.resize(o + base64_size(bytes.size()), '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[(v >> 12) & 63];
    out[o++] = ALPHABET[(v >> 6) & 63];
    out[o++] = ALPHABET[v & 63];
  }
  if (const auto rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    out[o++] = ALPHABET[v >> 18];
    out[o++] = ALPHABET[(v >> 12) & 63];
    if (rest == 2) out[o] = ALPHABET[(v >> 6) & 63];
  }
}

std::optional<std::string> base64_decode(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  if (!base64_decode_into(text, std::as_writable_bytes(std::span(out)))) return std::nullopt;
  return out;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  text = without_padding(text);
  // One leftover character carries only 6 bits, not enough for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  // Each full group of four gives three bytes and a leftover of n characters gives n - 1: six
  // characters after padding give 3 + 1 = 4 bytes.
  return text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
}

bool base64_decode_into(std::string_view text, std::span<std::byte> out) {
  // The size is checked first, so the loop never writes past the end of out.
  if (const auto size = base64_decoded_size(text); !size || out.size() < *size) return false;
  text = without_padding(text);
  std::size_t o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const auto v = DECODE[c];
    if (v == INVALID) return false;
    // Each character adds 6 bits; whenever 8 or more are pending, the top 8 leave as a byte, and
    // the few bits left after the last character are dropped.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::byte>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

}  // namespace zorv_mivo::daemon
