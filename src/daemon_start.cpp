#include "launcher/daemon_start.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/constants.hpp"
#include "common/utf8.hpp"
#include "launcher/child_process.hpp"
#include "launcher/probe.hpp"

namespace zorv_mivo {
namespace {

// Metadata readable with links followed; any error counts as absent.
bool exists_following_links(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

enum class Healthy { ours, other };

// A started daemon that has ended may have lost the port to one that another
// launcher started at the same moment; a healthy daemon of this workspace
// there is as good as ours. Any other outcome keeps the exit's message.
Outcome<Healthy> after_exit(const std::string& exit_status, const DaemonWait& wait) {
  if (health_ok(true, wait.base_url).kind() == ProbeOutcome::Kind::healthy) return Healthy::other;
  return zorv::unexpected(Failure{std::string(DAEMON_EXITED_PREFIX) + exit_status});
}

// Passes until healthy, fatal, ended or out of time.
Outcome<Healthy> wait_until_healthy(ChildProcess& child, const DaemonWait& wait) {
  const auto started = wait.now();
  for (;;) {
    if (wait.now() - started >= wait.limit) return zorv::unexpected(Failure{std::string(DAEMON_TIMEOUT_MESSAGE)});
    auto ended = child.try_wait();
    if (!ended) return zorv::unexpected(Failure{ended.error().message});
    if (ended.value()) return after_exit(*ended.value(), wait);
    const auto probe = health_ok(true, wait.base_url);
    if (probe.kind() == ProbeOutcome::Kind::healthy) return Healthy::ours;
    if (probe.kind() == ProbeOutcome::Kind::fatal) return zorv::unexpected(Failure{probe.message()});
    std::this_thread::sleep_for(DAEMON_POLL_PAUSE);
  }
}

}  // namespace

std::string find_daemon_binary() { return find_daemon_binary(current_exe_path); }

std::string find_daemon_binary(const ExePathSource& exe_path) {
  if (const char* value = std::getenv("MIVO_DAEMON_BIN"); value != nullptr && is_valid_utf8(value)) return value;
  const std::string bare(DAEMON_BINARY_NAME);
  const auto dir = exe_dir(exe_path);
  if (!dir) return bare;
  for (const auto& candidate : {*dir / bare, *dir / "binaries" / bare}) {
    if (exists_following_links(candidate)) return candidate.string();
  }
  return bare;
}

Outcome<std::optional<pid_t>> start_daemon() {
  return start_daemon(find_daemon_binary(), DaemonWait{std::string(API_BASE)});
}

Outcome<std::optional<pid_t>> start_daemon(const std::string& program, const DaemonWait& wait) {
  auto spawned = ChildProcess::spawn(program);
  if (!spawned) return zorv::unexpected(Failure{"spawn " + to_valid_utf8(program) + ": " + spawned.error().message});
  ChildProcess child = std::move(spawned.value());
  auto healthy = wait_until_healthy(child, wait);
  if (!healthy) {
    child.kill_and_reap();
    return zorv::unexpected(Failure{healthy.error().message});
  }
  if (*healthy == Healthy::other) return std::nullopt;  // ours has ended and been reaped
  return child.release();
}

}  // namespace zorv_mivo
