// The launcher's own probe and start step against the real mivo-daemon on a free port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/daemon_start.hpp"
#include "launcher/probe.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

using zorv_test::free_port;
using zorv_test::ScopedEnv;

TEST(LauncherMeetsDaemon, StartDaemonStartsItAndTheProbeFindsItHealthy) {
  const zorv_test::TempDir dir;
  const std::string home = dir.path().string();
  const auto port = std::to_string(free_port());
  const std::string base = "http://127.0.0.1:" + port;
  // The child inherits this environment, as it inherits the launcher's.
  const ScopedEnv home_env("MIVO_GUI_HOME", home);
  const ScopedEnv addr_env("MIVO_GUI_HTTP_ADDR", "127.0.0.1:" + port);

  EXPECT_EQ(zorv_mivo::health_ok(false, base).kind(), zorv_mivo::ProbeOutcome::Kind::absent);
  const auto started = zorv_mivo::start_daemon(MIVO_DAEMON_PATH, zorv_mivo::DaemonWait{base});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(started->has_value());
  const pid_t pid = **started;

  const auto probe = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(probe.kind(), zorv_mivo::ProbeOutcome::Kind::healthy) << probe.message();

  const ScopedEnv other_home_env("MIVO_GUI_HOME", home + "/other-workspace");
  const auto foreign = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(foreign.message(), zorv_mivo::PROBE_WORKSPACE) << "another workspace's token is refused";

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
