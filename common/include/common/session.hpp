#pragma once
// Where the session token lives and how it is read. The launcher's probe,
// the gui_session command and the daemon's token file all follow these rules.
#include <optional>
#include <string>

namespace zorv_mivo {

// MIVO_GUI_HOME when set (empty = working directory, used as is), else
// <home>/.zorv-mivo with home = $HOME when non-empty, else the user database.
// Nothing when no home directory can be had.
std::optional<std::string> session_home();

// <home>/gui-session; no "/" is added when home is empty or ends in "/".
std::string session_file_path(const std::string& home);

// The token file's content trimmed of Unicode white space at both ends;
// empty whenever the home, the file or valid UTF-8 text is unavailable.
// Read afresh on every call.
std::string session_token();

}  // namespace zorv_mivo
