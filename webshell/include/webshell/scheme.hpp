#pragma once
// The URL scheme the shell serves the application's own files from:
// mivo://localhost/<path>, origin "mivo://localhost".
#include <string_view>

namespace webshell {

inline constexpr std::string_view APP_SCHEME = "mivo";
inline constexpr std::string_view APP_HOST = "localhost";

// The shell's own version, answered by its built-in version query.
inline constexpr std::string_view SHELL_VERSION = "1.0.0";

}  // namespace webshell
