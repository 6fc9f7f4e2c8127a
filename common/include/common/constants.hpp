#pragma once
// Fixed names and addresses shared by the launcher, the window and the daemon.
#include <cstdint>
#include <string_view>

namespace zorv_mivo {

// The daemon's loopback base URL; the launcher appends a path for each request.
inline constexpr std::string_view API_BASE = "http://127.0.0.1:9860";
inline constexpr std::string_view DAEMON_HOST = "127.0.0.1";
inline constexpr std::uint16_t DAEMON_PORT = 9860;

// Header that carries the session token to the daemon.
inline constexpr std::string_view SESSION_HEADER = "X-Mivo-Gui-Session";
// File in the session home that holds the token; written by the daemon only.
inline constexpr std::string_view SESSION_FILE = "gui-session";
// Session home below the user's home directory when MIVO_GUI_HOME is unset.
inline constexpr std::string_view SESSION_DIR_NAME = ".zorv-mivo";

// The window serves its embedded page from this scheme; the daemon admits
// the resulting origin for cross-origin requests.
inline constexpr std::string_view APP_SCHEME = "mivo";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "mivo://localhost";

// The daemon's identity as /health reports it.
inline constexpr std::string_view PRODUCT_ID = "zorv-mivo";
inline constexpr int DESKTOP_PROTOCOL = 1;

}  // namespace zorv_mivo
