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

// The URL's media type without its parameters, in lower case ("image/svg+xml"
// for "data:Image/SVG+xml;base64,..."); empty when it names none or the URL
// is no data: URL.
std::string data_url_media_type(std::string_view url);

}  // namespace webshell
