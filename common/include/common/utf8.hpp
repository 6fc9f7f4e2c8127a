#pragma once
// UTF-8 checks shared by the token reader, the HTTP client and messages.
#include <string>
#include <string_view>

namespace zorv_mivo {

bool is_valid_utf8(std::string_view bytes);

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid
// subpart (the WHATWG/Unicode recommended practice).
std::string to_valid_utf8(std::string_view bytes);

// Removes every Unicode White_Space character from both ends of valid UTF-8.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace zorv_mivo
