#pragma once
// The launcher's start-up steps up to the page script.
#include <string>
#include <string_view>

#include "launcher/outcome.hpp"

namespace zorv_mivo {

// Prepares the engine environment, makes sure a healthy daemon of this
// workspace answers (starting one when nobody does) and returns the page's
// InitScript; or the one-line message of the step that failed.
Outcome<std::string> prepare_start();

// Writes `message` and a line feed to standard error and ends the process
// with status 1.
[[noreturn]] void fail_start(std::string_view message);

}  // namespace zorv_mivo
