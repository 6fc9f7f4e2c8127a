// Process entry of zorv-mivo.
#include <csignal>

#include "launcher/launcher.hpp"

namespace zorv_mivo {

void main() {
  auto init_script = prepare_start();
  if (!init_script) fail_start(init_script.message());
}

}  // namespace zorv_mivo

int main() {
  // A write to a closed connection then fails as that write's error.
  std::signal(SIGPIPE, SIG_IGN);
  zorv_mivo::main();
  return 0;
}
