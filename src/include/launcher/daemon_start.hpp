#pragma once
// Finding, starting and waiting for the conversion daemon.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/constants.hpp"
#include "launcher/exe_path.hpp"
#include "launcher/outcome.hpp"

namespace zorv_mivo {

namespace message_parts {
inline constexpr std::string_view NOT_HEALTHY_ON = "mivo daemon did not become healthy on ";
}  // namespace message_parts

inline constexpr std::chrono::seconds DAEMON_WAIT_LIMIT{8};
inline constexpr std::chrono::milliseconds DAEMON_POLL_PAUSE{80};
inline constexpr std::string_view DAEMON_BINARY_NAME = "mivo-daemon";
// Names the daemon's own address even when a test waits on another.
inline constexpr std::string_view DAEMON_TIMEOUT_MESSAGE = JOINED<message_parts::NOT_HEALTHY_ON, DAEMON_ADDRESS>;
inline constexpr std::string_view DAEMON_EXITED_PREFIX = "Mivo daemon exited during startup: ";

// MIVO_DAEMON_BIN when it is valid UTF-8 (even empty), else mivo-daemon or
// binaries/mivo-daemon beside the executable, else the bare name.
std::string find_daemon_binary();
std::string find_daemon_binary(const ExePathSource& exe_path);

struct DaemonWait {
  std::string base_url;
  std::chrono::steady_clock::duration limit = DAEMON_WAIT_LIMIT;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Starts the daemon and waits until it is healthy. On success the child is
// left running and its id returned, or nothing when it ended because another
// daemon took the port first and that one is a healthy daemon of this
// workspace, used as a running one is. On failure the child has been killed
// and reaped and the message says why.
Outcome<std::optional<pid_t>> start_daemon();
Outcome<std::optional<pid_t>> start_daemon(const std::string& program, const DaemonWait& wait);

}  // namespace zorv_mivo
