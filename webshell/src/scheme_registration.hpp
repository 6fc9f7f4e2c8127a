#pragma once

namespace webshell {

// Declares the application's scheme to the engine. Must run before the
// QApplication exists; later calls do nothing.
void register_app_scheme();

}  // namespace webshell
