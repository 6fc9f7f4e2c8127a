#pragma once
// The engine's remote-debugging port comes from REMOTE_DEBUGGING_VARIABLE,
// which Qt reads itself: a bare port binds 127.0.0.1, "<address>:<port>" binds
// that address. DevTools controls the pages, so it never listens beyond
// loopback here.
#include <string_view>

#include "webshell/remote_debugging.hpp"

namespace webshell {

// True for a plain decimal port other than 0: the one form that opens a
// debugging server, on 127.0.0.1. Port 0 means no remote debugging (Qt
// itself would open a server on a random port for it); an address, a sign,
// blanks or any other text are not taken either.
bool opens_loopback_debugging(std::string_view value);

// Removes the variable from the environment unless it opens loopback
// debugging. Must run before the engine starts.
void prepare_remote_debugging();

}  // namespace webshell
