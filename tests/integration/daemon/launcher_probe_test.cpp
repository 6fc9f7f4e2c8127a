// The launcher's own probe and start step against the real mivo-daemon on a free port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "launcher/daemon_start.hpp"
#include "launcher/probe.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zorv_mivo::ProbeOutcome;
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

// A real daemon started by the launcher's start step on a free port, with its
// session home inside a temporary folder; killed at the end if still running.
class StartedDaemon : public testing::Test {
 protected:
  void SetUp() override {
    const auto started = zorv_mivo::start_daemon(MIVO_DAEMON_PATH, patient_wait(base_));
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->has_value());
    pid_ = **started;
  }
  void TearDown() override {
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  }
  ProbeOutcome::Kind probe() const { return zorv_mivo::health_ok(false, base_).kind(); }
  // Polls the launcher's probe (boundedly) until it finds the daemon its own.
  bool probe_until_healthy() const {
    for (int i = 0; i < 500; ++i) {
      if (probe() == ProbeOutcome::Kind::healthy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The daemon's exit status once it has ended, or -1 while it runs on.
  int exit_status_within(std::chrono::seconds limit) {
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  const zorv_test::TempDir dir_;
  const fs::path home_ = dir_.path() / "home";
  const fs::path token_file_ = home_ / "gui-session";
  const std::string port_ = std::to_string(free_port());
  const std::string base_ = "http://127.0.0.1:" + port_;
  // The child inherits this environment, as it inherits the launcher's.
  const ScopedEnv home_env_{"MIVO_GUI_HOME", home_.string()};
  const ScopedEnv addr_env_{"MIVO_GUI_HTTP_ADDR", "127.0.0.1:" + port_};
  pid_t pid_ = -1;
};

TEST_F(StartedDaemon, TheLauncherFindsItsOwnAfterTheTokenFileIsChanged) {
  const auto replace = [this] {
    zorv_test::write_file(home_ / "next", std::string(40, 'k'));
    fs::permissions(home_ / "next", fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(home_ / "next", token_file_);
  };
  // rm -rf, run again when the daemon has just written into the home.
  const auto remove_home = [this] {
    std::error_code error;
    for (int i = 0; i < 100 && (fs::remove_all(home_, error), error); ++i) {
    }
    ASSERT_FALSE(error) << error.message();
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"replaced with another token", replace},
      {"deleted", [this] { fs::remove(token_file_); }},
      {"home removed with everything in it", remove_home},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_TRUE(probe_until_healthy()) << what;
  }
}

TEST_F(StartedDaemon, QuickProbesAfterADeletionFailOnlyUntilTheFileIsBack) {
  constexpr int PROBES = 200;
  fs::remove(token_file_);
  std::vector<ProbeOutcome::Kind> outcomes;
  for (int i = 0; i < PROBES; ++i) outcomes.push_back(probe());
  const auto first_healthy = std::find(outcomes.begin(), outcomes.end(), ProbeOutcome::Kind::healthy);
  const auto failed = first_healthy - outcomes.begin();
  std::cout << "[ figures  ] " << failed << " of " << PROBES << " probes failed after the token file was deleted\n";
  RecordProperty("failed_probes", static_cast<int>(failed));
  ASSERT_NE(first_healthy, outcomes.end()) << "the file never came back";
  EXPECT_EQ(std::count(first_healthy, outcomes.end(), ProbeOutcome::Kind::healthy), outcomes.end() - first_healthy)
      << "once back, the file stays the daemon's";
}

TEST_F(StartedDaemon, EndsOnSigtermWhileAnotherProcessHoldsTheHomesLock) {
  const int lock = open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  fs::remove(token_file_);  // the daemon wants the lock to write the file again
  // Longer than the daemon's look at the file every half second, as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(fs::exists(token_file_)) << "written without the home's lock";
  kill(pid_, SIGTERM);
  EXPECT_EQ(exit_status_within(std::chrono::seconds(20)), 0) << "the daemon waited for the lock";
  close(lock);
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
  ASSERT_TRUE(started->has_value());
  const pid_t pid = **started;

  std::vector<std::unique_ptr<zorv_test::RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<zorv_test::RawClient>(port));
    EXPECT_TRUE(idle.back()->connected()) << i;
  }
  const auto probe = zorv_mivo::health_ok(false, base);
  EXPECT_EQ(probe.kind(), zorv_mivo::ProbeOutcome::Kind::healthy) << probe.message();
  idle.clear();

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
}  // namespace
