#pragma once
// The conversion worker: mivo-daemon started by itself with this flag and
// one end of a socket pair, running jobs one at a time until the daemon
// closes its end.
#include <string_view>

namespace zorv_mivo::daemon {

inline constexpr std::string_view WORKER_FLAG = "--conversion-worker";

// Runs jobs until the daemon lets go of this worker; the exit status. A
// process started with the flag but without the daemon's socket ends at once
// with status 2 and a line on stderr.
int run_conversion_worker();

}  // namespace zorv_mivo::daemon
