#pragma once
// The launcher's start-up steps up to the page script.
#include <string>
#include <string_view>

#include "launcher/outcome.hpp"

namespace zorv_mivo {

// Prepares the engine environment, makes sure a healthy daemon of this
// workspace answers (starting one when nobody does) and returns the page's
// InitScript; or the one-line message of the step that failed, for the
// process entry to report. `debugging_variable` is the engine's
// remote-debugging variable, which the window shell names.
Outcome<std::string> prepare_start(std::string_view debugging_variable);

}  // namespace zorv_mivo
