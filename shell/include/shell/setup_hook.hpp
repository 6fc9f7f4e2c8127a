#pragma once
// The one-shot setup step that offers the start-up script to the page.
#include <string>

#include "webshell/app.hpp"

namespace zorv_mivo {

// Evaluates `init_script` once in the web view labelled "main" when that web
// view's window is a web-view window, without waiting for the page. Every
// failure is ignored and the step always succeeds; the script is released
// when the step has run.
webshell::SetupFn make_setup_hook(std::string init_script);

}  // namespace zorv_mivo
