#pragma once
// The launcher's start-up steps up to the page script.
#include <string>

#include "launcher/outcome.hpp"

namespace zorv_mivo {

// Prepares the engine environment, makes sure a healthy daemon of this
// workspace answers (starting one when nobody does) and returns the page's
// InitScript; or the one-line message of the step that failed, for the
// process entry to report.
Outcome<std::string> prepare_start();

}  // namespace zorv_mivo
