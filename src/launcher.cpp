/*
 * Runs start-up in a fixed order: engine environment first, then a /health probe without retry
 * leniency, a daemon start only when nobody answers, and last the page script.
 */
#include "launcher/launcher.hpp"

#include "common/session.hpp"
#include "launcher/cef_path.hpp"
#include "launcher/daemon_start.hpp"
#include "launcher/init_script.hpp"
#include "launcher/probe.hpp"

namespace zorv_mivo {

Outcome<std::string> prepare_start(std::string_view debugging_variable) {
  ensure_cef_path();
  ensure_debugging_port(debugging_variable, DEBUGGING_PORT);
  const auto probe = health_ok(false);
  if (probe.kind() == ProbeOutcome::Kind::fatal) return zorv::unexpected(Failure{probe.message()});
  if (probe.kind() == ProbeOutcome::Kind::absent) {
    // A started daemon is left running; nothing of it is kept here.
    if (auto started = start_daemon(); !started) return zorv::unexpected(Failure{started.error().message});
  }
  // Read last: a healthy daemon has answered by now, and it writes its token file first.
  return make_init_script(session_token());
}

}  // namespace zorv_mivo
