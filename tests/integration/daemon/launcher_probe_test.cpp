// The launcher's own probe and start step against the real mivo-daemon on a free port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "launcher/daemon_start.hpp"
#include "launcher/probe.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

using zorv_test::free_port;
using zorv_test::ScopedEnv;

// The launcher's wait for a started daemon, long enough for a busy machine
// (the product's limit is a matter for the launcher's own tests).
zorv_mivo::DaemonWait patient_wait(const std::string& base) { return {base, std::chrono::seconds(60)}; }

TEST(LauncherMeetsDaemon, StartDaemonStartsItAndTheProbeFindsItHealthy) {
  const zorv_test::TempDir dir;
  const std::string home = dir.path().string();
  const auto port = std::to_string(free_port());
  const std::string base = "http://127.0.0.1:" + port;
  // The child inherits this environment, as it inherits the launcher's.
  const ScopedEnv home_env("MIVO_GUI_HOME", home);
  const ScopedEnv addr_env("MIVO_GUI_HTTP_ADDR", "127.0.0.1:" + port);

  EXPECT_EQ(zorv_mivo::health_ok(false, base).kind(), zorv_mivo::ProbeOutcome::Kind::absent);
  const auto started = zorv_mivo::start_daemon(MIVO_DAEMON_PATH, patient_wait(base));
  ASSERT_TRUE(started) << started.error().message;

  const auto probe = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(probe.kind(), zorv_mivo::ProbeOutcome::Kind::healthy) << probe.message();

  const ScopedEnv other_home_env("MIVO_GUI_HOME", home + "/other-workspace");
  const auto foreign = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(foreign.message(), zorv_mivo::PROBE_WORKSPACE) << "another workspace's token is refused";

  kill(started.value(), SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(started.value(), &status, 0), started.value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Connections that never send a byte, more than the daemon's cap: the
// launcher's probe still finds its daemon.
TEST(LauncherMeetsDaemon, IdleConnectionsOverTheCapDoNotLockTheProbeOut) {
  const zorv_test::TempDir dir;
  const auto port = free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const ScopedEnv home_env("MIVO_GUI_HOME", dir.path().string());
  const ScopedEnv addr_env("MIVO_GUI_HTTP_ADDR", "127.0.0.1:" + std::to_string(port));
  const ScopedEnv stub_env("MIVO_GUI_STUB", "1");
  const ScopedEnv limits_env("MIVO_GUI_STUB_LIMITS", "connections=32");
  const auto started = zorv_mivo::start_daemon(MIVO_DAEMON_PATH, patient_wait(base));
  ASSERT_TRUE(started) << started.error().message;

  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    idle.push_back(fd);
  }
  const auto probe = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(probe.kind(), zorv_mivo::ProbeOutcome::Kind::healthy) << probe.message();
  for (const int fd : idle) close(fd);

  kill(started.value(), SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(started.value(), &status, 0), started.value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
