#pragma once
// The application's own URL scheme, as the engine must know it before it
// starts.
#include <string>

#include "webshell/config.hpp"
#include "webshell/result.hpp"

namespace webshell {

// An error unless the scheme's name and host are written as SchemeConfig
// asks; the engine would otherwise refuse the scheme or rewrite its URLs.
Status check_scheme(const SchemeConfig& scheme);

// Declares the scheme `name` to the engine. Must run before the QApplication
// exists; the engine takes schemes once, so only the first call counts.
void register_app_scheme(const std::string& name);

}  // namespace webshell
