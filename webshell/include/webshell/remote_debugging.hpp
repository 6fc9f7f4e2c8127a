#pragma once
// The variable the engine takes its remote-debugging (DevTools) port from. The
// shell's run keeps it only when it opens a server on 127.0.0.1: a plain
// decimal port other than 0; any other value is removed before the engine
// starts.
#include <string_view>

namespace webshell {

inline constexpr std::string_view REMOTE_DEBUGGING_VARIABLE = "QTWEBENGINE_REMOTE_DEBUGGING";

}  // namespace webshell
