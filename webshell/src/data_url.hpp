#pragma once
// The content of a data: URL ("data:[<type>][;base64],<data>"), decoded the
// way a web view decodes it: percent-decoded, then base64-decoded when the
// type ends in ";base64" (blanks ignored, padding optional).
#include <optional>
#include <string>
#include <string_view>

namespace webshell {

// The bytes the URL carries; nothing when it is not a well-formed data: URL.
std::optional<std::string> data_url_content(std::string_view url);

}  // namespace webshell
