#pragma once
// The engine's remote-debugging port comes from QTWEBENGINE_REMOTE_DEBUGGING,
// which Qt reads itself: a bare port binds 127.0.0.1, "<address>:<port>" binds
// that address.
#include <string_view>

namespace webshell {

inline constexpr const char* REMOTE_DEBUGGING_VARIABLE = "QTWEBENGINE_REMOTE_DEBUGGING";

// True when the value asks for port 0, which means no remote debugging here;
// Qt itself would open a server on a random port for it.
bool switches_debugging_off(std::string_view value);

// Removes the variable from the environment when it switches debugging off.
// Must run before the engine starts.
void prepare_remote_debugging();

}  // namespace webshell
