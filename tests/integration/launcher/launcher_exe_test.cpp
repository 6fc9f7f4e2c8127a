// The zorv-mivo executable against the fixed daemon port: exit statuses and
// the one line on standard error. Each case holds the port_9860 lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "launcher/probe.hpp"
#include "zorv_test/child_process.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo {
namespace {

namespace fs = std::filesystem;
using zorv_test::LoopbackServer;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;

// Runs zorv-mivo (or `program`) with this process's environment; captures
// both streams.
zorv_test::Finished run_launcher(const std::string& program = ZORV_MIVO_PATH) { return zorv_test::run({program}); }

// A stand-in daemon on the real port that answers /health as told and
// admits the token in the session file.
class PortDaemon {
 public:
  PortDaemon(std::string health_body, int health_status = 200) {
    server_.server().Get("/health",
                         [this, health_body, health_status](const httplib::Request&, httplib::Response& res) {
                           ++health_requests;
                           res.status = health_status;
                           res.set_content(health_body, "application/json");
                         });
    server_.server().Get("/v1/status", [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.get_header_value("X-Mivo-Gui-Session") == "exe-token" ? 204 : 401;
    });
    started = server_.start(9860);
  }
  bool started = false;
  std::atomic<int> health_requests{0};

 private:
  LoopbackServer server_;
};

const std::string IDENTITY = R"({"product":"zorv-mivo","desktop_protocol":1})";

class LauncherExeTest : public testing::Test {
 protected:
  void SetUp() override { write_file(home_.path() / "gui-session", "exe-token\n"); }
  // A copy named as an engine helper process runs every launcher step, then
  // ends with status 0 where the main process would open its window.
  std::string helper_copy() {
    const fs::path copy = home_.path() / "zorv-mivo Helper";
    fs::copy_file(ZORV_MIVO_PATH, copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }
  TempDir home_;
  ScopedEnv gui_home_{"MIVO_GUI_HOME", home_.path().string()};
  ScopedEnv daemon_bin_{"MIVO_DAEMON_BIN", "/nonexistent/mivo-daemon"};  // a start attempt would show
};

TEST_F(LauncherExeTest, FatalProbeAtStartPrintsItsTextAndEndsWithOne) {
  struct Case {
    std::string body;
    int status;
    std::string_view message;
  };
  const Case cases[] = {
      {IDENTITY, 503, PROBE_OCCUPIED},
      {R"({"product":"other","desktop_protocol":1})", 200, PROBE_FOREIGN},
      {"not json", 200, PROBE_INVALID},
  };
  for (const auto& c : cases) {
    PortDaemon daemon(c.body, c.status);
    ASSERT_TRUE(daemon.started) << "port 9860 is taken";
    const auto run = run_launcher();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.message) + "\n");
    EXPECT_EQ(run.out, "");
  }
  write_file(home_.path() / "gui-session", "another-workspace\n");
  PortDaemon daemon(IDENTITY);
  ASSERT_TRUE(daemon.started);
  const auto run = run_launcher();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(PROBE_WORKSPACE) + "\n");
}

TEST_F(LauncherExeTest, HealthyDaemonIsReusedSilently) {
  PortDaemon daemon(IDENTITY);
  ASSERT_TRUE(daemon.started) << "port 9860 is taken";
  const auto run = run_launcher(helper_copy());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(daemon.health_requests, 1);
}

TEST_F(LauncherExeTest, FailedDaemonStartPrintsItsTextAndEndsWithOne) {
  auto run = run_launcher();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "spawn /nonexistent/mivo-daemon: " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(run.out, "");

  ScopedEnv bin("MIVO_DAEMON_BIN", FAKE_DAEMON_PATH);
  ScopedEnv mode("FAKE_DAEMON_MODE", "exit");
  ScopedEnv code("FAKE_DAEMON_EXIT_CODE", "3");
  run = run_launcher();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Mivo daemon exited during startup: exit status: 3\n");
  EXPECT_EQ(run.out, "");
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return stat >> pid_field >> name >> state && state != "Z";
}

// The fake daemon the launcher starts, healthy on the daemon port, writing
// its pid into the test's folder.
class HealthyFakeDaemon {
 public:
  explicit HealthyFakeDaemon(const fs::path& dir) : pid_file_(dir / "daemon.pid") {}
  // The started daemon's pid, 0 before it has written it.
  pid_t pid() const {
    pid_t pid = 0;
    std::ifstream(pid_file_) >> pid;
    return pid;
  }
  // Kills the started daemon and waits until it is gone.
  void end() const {
    const pid_t started = pid();
    if (started <= 0) return;  // kill(0) would hit this test's own process group
    ::kill(started, SIGKILL);
    while (alive(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  const fs::path pid_file_;
  const ScopedEnv bin_{"MIVO_DAEMON_BIN", FAKE_DAEMON_PATH};
  const ScopedEnv mode_{"FAKE_DAEMON_MODE", "healthy"};
  const ScopedEnv port_{"FAKE_DAEMON_PORT", "9860"};
  const ScopedEnv pid_env_{"FAKE_DAEMON_PID_FILE", pid_file_.string()};
};

TEST_F(LauncherExeTest, StartedDaemonOutlivesTheLauncher) {
  const HealthyFakeDaemon daemon(home_.path());
  const auto run = run_launcher(helper_copy());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  ASSERT_GT(daemon.pid(), 0);
  EXPECT_TRUE(alive(daemon.pid()));
  daemon.end();
}

// Reads the terminal's output until it holds `wanted` or nothing has come
// for five seconds.
std::string read_terminal_until(int master, std::string_view wanted) {
  std::string seen;
  pollfd ready{master, POLLIN, 0};
  while (seen.find(wanted) == std::string::npos && poll(&ready, 1, 5000) > 0) {
    char chunk[256];
    const ssize_t got = ::read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  return seen;
}

// The program is started from a terminal by a shell, which then waits on the
// terminal. Closing the terminal hangs up the shell's session; the daemon the
// program started answers on.
TEST_F(LauncherExeTest, StartedDaemonOutlivesTheTerminalsHangUp) {
  const HealthyFakeDaemon daemon(home_.path());
  const std::string program = helper_copy();
  int master = -1;
  const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0) << std::strerror(errno);
  if (shell == 0) {
    execl("/bin/sh", "sh", "-c", R"("$0"; echo "launcher ended: $?"; exec cat)", program.c_str(), nullptr);
    _exit(127);
  }
  const std::string output = read_terminal_until(master, "launcher ended: ");
  EXPECT_NE(output.find("launcher ended: 0"), std::string::npos) << output;
  const pid_t pid = daemon.pid();

  ::close(master);  // the terminal goes away
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "the shell was hung up";
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(health_ok(false).kind(), ProbeOutcome::Kind::healthy);
  daemon.end();
}

// Live mivo-daemon processes whose environment names this session home.
std::vector<pid_t> daemons_of(const fs::path& home) {
  const std::string marker = "MIVO_GUI_HOME=" + home.string() + std::string(1, '\0');
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    const std::string environ = zorv_test::read_file(entry.path() / "environ");
    const pid_t pid = std::stoi(name);
    if (comm == "mivo-daemon" && ('\0' + environ).find('\0' + marker) != std::string::npos && alive(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

// Each trial: no daemon runs, two launchers start at once, each starts a
// daemon, one daemon takes the port and the other ends as it cannot listen.
// Both launchers go on with the daemon that has the port.
TEST_F(LauncherExeTest, TwoLaunchesAtOnceBothGetPastTheDaemonStep) {
  ScopedEnv bin("MIVO_DAEMON_BIN", MIVO_DAEMON_PATH);
  const std::string program = helper_copy();
  for (int trial = 0; trial < 10; ++trial) {
    auto first = std::async(std::launch::async, [&] { return run_launcher(program); });
    auto second = std::async(std::launch::async, [&] { return run_launcher(program); });
    for (const auto& run : {first.get(), second.get()}) {
      EXPECT_EQ(run.status, 0) << "trial " << trial << ": " << run.err;
      EXPECT_EQ(run.err, "") << "trial " << trial;
    }
    const auto daemons = daemons_of(home_.path());
    EXPECT_EQ(daemons.size(), 1u) << "trial " << trial << ": the daemon that lost the port was reaped";
    for (const pid_t pid : daemons) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 2000 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_FALSE(alive(pid)) << "trial " << trial << ": the daemon ends on SIGTERM";
    }
  }
}

}  // namespace
}  // namespace zorv_mivo
