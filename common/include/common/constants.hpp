#pragma once
// Fixed names and addresses shared by the launcher, the window and the daemon.
// Each is spelled here once; the ones made of others are joined from them.
#include <cstdint>
#include <string_view>

#include "common/joined_text.hpp"

namespace zorv_mivo {

// The daemon's loopback address, "127.0.0.1:9860".
inline constexpr std::string_view DAEMON_HOST = "127.0.0.1";
inline constexpr std::string_view DAEMON_PORT_TEXT = "9860";
inline constexpr std::uint16_t DAEMON_PORT = port_number(DAEMON_PORT_TEXT);
inline constexpr std::string_view ADDRESS_SEPARATOR = ":";
inline constexpr std::string_view DAEMON_ADDRESS = JOINED<DAEMON_HOST, ADDRESS_SEPARATOR, DAEMON_PORT_TEXT>;

// The daemon's base URL; the launcher appends a path for each request.
inline constexpr std::string_view HTTP_PREFIX = "http://";
inline constexpr std::string_view API_BASE = JOINED<HTTP_PREFIX, DAEMON_ADDRESS>;

// Header that carries the session token to the daemon.
inline constexpr std::string_view SESSION_HEADER = "X-Mivo-Gui-Session";
// File in the session home that holds the token; written by the daemon only.
inline constexpr std::string_view SESSION_FILE = "gui-session";
// Session home below the user's home directory when MIVO_GUI_HOME is unset.
inline constexpr std::string_view SESSION_DIR_NAME = ".zorv-mivo";

// The window serves its embedded page from this scheme and host; the daemon
// admits the resulting origin for cross-origin requests.
inline constexpr std::string_view APP_SCHEME = "mivo";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view SCHEME_SEPARATOR = "://";
inline constexpr std::string_view APP_ORIGIN = JOINED<APP_SCHEME, SCHEME_SEPARATOR, APP_HOST>;

// The daemon's identity as /health reports it.
inline constexpr std::string_view PRODUCT_ID = "zorv-mivo";
inline constexpr int DESKTOP_PROTOCOL = 1;

}  // namespace zorv_mivo
