#pragma once
// The application's compiled-in description for the window shell.
#include "webshell/app.hpp"

namespace zorv_mivo {

// Label of the one window and its web view; the setup step and every command
// grant name it.
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// Builds the configuration, package information, grants, embedded files, icon
// and API script. Reads no file, variable or clock; the large data is referred
// to where it lies in the program, never copied.
webshell::AppContext build_app_context();

}  // namespace zorv_mivo
