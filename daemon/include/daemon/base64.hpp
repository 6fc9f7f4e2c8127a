#pragma once
// Standard base64 (RFC 4648 alphabet "+/", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace zorv_mivo::daemon {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the alphabet, with padding at the end or none at all.
// White space, URL-safe letters or stray "=" make the text invalid, so a
// damaged upload is refused rather than silently altered.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zorv_mivo::daemon
