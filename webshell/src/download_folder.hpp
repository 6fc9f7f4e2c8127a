#pragma once
// Where saved downloads go: the XDG download directory that the user's
// user-dirs.dirs names, else ~/Downloads. Paths stay the bytes the system
// gives, whatever their encoding.
#include <filesystem>

#include "webshell/result.hpp"

namespace webshell {

// $HOME when set and not empty, else the account's home from the user database.
Result<std::filesystem::path> home_folder();

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when that is
// unset or not absolute) when it is "$HOME/…" or absolute, as xdg-user-dirs
// allows; anything else, or none, means ~/Downloads.
Result<std::filesystem::path> download_folder();

}  // namespace webshell
