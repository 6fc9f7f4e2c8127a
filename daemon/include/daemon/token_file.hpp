#pragma once
// The session token file: the shared secret between this daemon, the launcher and the page.
#include <string>
#include <string_view>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

// A token worth keeping: at least 32 visible ASCII characters (0x21..0x7E).
bool is_well_formed_token(std::string_view token);

// Makes sure <home>/gui-session holds the token this daemon will accept and
// returns it. An existing file is kept when it is a regular file of this user
// with mode 0600 holding a well-formed token (white space at either end
// ignored), so a restarted daemon keeps open windows working. Otherwise a
// fresh 256-bit random token is written atomically with mode 0600. A missing
// home directory is created with mode 0700.
Outcome<std::string, StartError> ensure_session_token(const std::string& home);

}  // namespace zorv_mivo::daemon
