#pragma once
// Which of the window shell's built-in ("plugin:") commands the page of the
// main window may call.
#include "webshell/authority.hpp"

namespace zorv_mivo {

// The 88 granted keys, each with one grant: local page, window `main`.
webshell::CommandGrants command_grants();

// The grants as the shell's authority: nothing denied, no scopes, and the
// application's own commands left unchecked.
webshell::Authority command_authority();

}  // namespace zorv_mivo
