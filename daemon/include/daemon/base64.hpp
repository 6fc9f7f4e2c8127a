#pragma once
// Standard base64 (RFC 4648 alphabet "+/", "=" padding).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv_mivo::daemon {

std::string base64_encode(std::string_view bytes);

// Characters that base64_encode gives for `bytes` bytes.
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Encodes onto the end of `out`, so a large document is written straight
// into the buffer it ends up in (reserve base64_size first).
void base64_append(std::string& out, std::string_view bytes);

// Strict decoding: only the alphabet, with padding at the end or none at all.
// White space, URL-safe letters or stray "=" make the text invalid, so a
// damaged upload is refused rather than silently altered.
std::optional<std::string> base64_decode(std::string_view text);

// Bytes that `text` decodes to, or nullopt when its length alone makes it
// invalid; the caller sizes the memory for base64_decode_into with it.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// base64_decode into `out` (at least base64_decoded_size bytes), so a large
// upload is decoded straight into the memory it is used from; false when the
// text is invalid (`out` then holds a partial result).
bool base64_decode_into(std::string_view text, std::span<std::byte> out);

}  // namespace zorv_mivo::daemon
