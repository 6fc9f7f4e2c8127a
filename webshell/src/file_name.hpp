#pragma once
// Download names made safe the way a browser makes them: whatever a page
// asks for becomes one plain, visible file name of a bounded length.
#include <string>
#include <string_view>

namespace webshell {

// The longest name a folder takes (NAME_MAX), and what " (n)" adds to a name
// numbered up to the saver's last number " (999)".
constexpr std::size_t MAX_NAME_BYTES = 255;
constexpr std::size_t NUMBER_BYTES = 6;
// What a name that cleans down to nothing is saved as.
constexpr std::string_view FALLBACK_NAME = "download";

// `name` (UTF-8) with path separators, control characters and bytes that are
// no UTF-8 replaced by "_", bidirectional controls dropped, leading and
// trailing dots and blanks stripped, and shortened at a character boundary
// to leave room for " (999)" in MAX_NAME_BYTES, its extension kept.
std::string clean_file_name(std::string_view name);

// `text` fit for one line of a terminal: control characters, bidirectional
// controls and bytes that are no UTF-8 written as escapes (\x1b, \u202e).
std::string escaped_for_terminal(std::string_view text);

}  // namespace webshell
