/*
 * Tests the launcher's start step and its daemon lookup against a fake daemon whose behaviour is
 * picked through FAKE_DAEMON_* variables, which the started child inherits. Each DaemonStartTest
 * gets its own temporary session home and report file, and mode() and set() add more variables for
 * one test. Most cases call start_daemon and check one of three results: a pid, a success with no
 * daemon of its own, or the exact error text. They then use no_child_left to confirm the child was
 * reaped. WinnerDaemon plays a rival daemon already on the port, and FindDaemonTest covers
 * find_daemon_binary's choice of program.
 */
#include "launcher/daemon_start.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "launcher/probe.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorv_test::free_port;
using zorv_test::read_file;
using zorv_test::ScopedCwd;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;

const std::string FAKE_DAEMON = FAKE_DAEMON_PATH;

// Each test runs in a process of its own, so "no child left" means the
// started daemon has been killed and reaped, not merely killed.
bool no_child_left() {
  // waitpid(-1, WNOHANG) gives -1 with ECHILD only when no child exists at all: a running child
  // gives 0, and an ended but unreaped one gives its pid.
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class DaemonStartTest : public testing::Test {
 protected:
  // A limit far past any start-up on a busy machine: only the cases about the
  // limit itself pass a short one, against a daemon that never listens.
  DaemonWait wait_for(int port, std::chrono::milliseconds limit = 30000ms) {
    return DaemonWait{"http://127.0.0.1:" + std::to_string(port), limit};
  }
  // Each ScopedEnv is kept in env_, so the variable stays set for the rest of the test and not
  // just this call.
  void mode(const std::string& value) { env_.push_back(std::make_unique<ScopedEnv>("FAKE_DAEMON_MODE", value)); }
  void set(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Declared first because home_ and report_ are built from its path, and members are initialized
  // in declaration order.
  TempDir dir_;
  ScopedEnv home_{"MIVO_GUI_HOME", dir_.path().string()};
  ScopedEnv report_{"FAKE_DAEMON_REPORT", (dir_.path() / "report").string()};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(DaemonStartTest, HealthyDaemonIsReleasedAndKeepsRunning) {
  const int port = free_port();
  mode("healthy");
  set("FAKE_DAEMON_PORT", std::to_string(port));
  set("FAKE_DAEMON_DELAY_MS", "300");  // a few absent passes first
  set("CEF_PATH", "/engine/here");
  // The report below expects sigpipe_default=1, so the start step must give the child SIGPIPE's
  // default action back.
  std::signal(SIGPIPE, SIG_IGN);  // as the launcher runs
  ScopedCwd cwd(dir_.path());
  // A descriptor the launcher inherited without close-on-exec: a long-lived
  // daemon holding it would keep the launcher's caller waiting on the pipe.
  int pipe_fds[2];
  // The write end is named to the fake through FAKE_DAEMON_PROBE_FD, and the report must show
  // inherited_fd_open=0.
  ASSERT_EQ(pipe(pipe_fds), 0);
  set("FAKE_DAEMON_PROBE_FD", std::to_string(pipe_fds[1]));

  const auto started = start_daemon(FAKE_DAEMON, wait_for(port));
  ASSERT_TRUE(started.has_value()) << started.error().message;
  ASSERT_TRUE(started->has_value()) << "its own daemon is reported";
  const pid_t pid = **started;
  int status = 0;
  // With WNOHANG, a 0 means the child has neither ended nor been reaped.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the daemon still runs";
  EXPECT_EQ(health_ok(false, "http://127.0.0.1:" + std::to_string(port)).kind(), ProbeOutcome::Kind::healthy);
  // The fake records its arguments, its standard streams, its working directory, CEF_PATH and
  // whether it runs in a session of its own.
  EXPECT_EQ(read_file(dir_.path() / "report"),
            "argc=1\nstdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\nsigpipe_default=1\ncwd=" +
                dir_.path().string() + "\ncef_path=/engine/here\ninherited_fd_open=0\nown_session=1\n");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  // The fixture does not stop a daemon that was released, so the test kills and reaps it itself.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// FAKE_DAEMON_EXIT_CODE is set once for both cases, and only the "exit" mode uses it; the "signal"
// mode is expected to end by SIGTERM.
TEST_F(DaemonStartTest, EndedDaemonIsReportedWithItsStatus) {
  const std::pair<std::string, std::string> cases[] = {
      {"exit", "exit status: 3"},
      {"signal", "signal: 15 (SIGTERM)"},
  };
  set("FAKE_DAEMON_EXIT_CODE", "3");
  for (const auto& [how, description] : cases) {
    ScopedEnv fake_mode("FAKE_DAEMON_MODE", how);
    const auto started = start_daemon(FAKE_DAEMON, wait_for(free_port()));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "Mivo daemon exited during startup: " + description);
    EXPECT_TRUE(no_child_left());
  }
}

// A stand-in for the daemon another launcher started at the same moment. It
// answers /health only once the daemon started here has ended and been
// reaped, and until then holds each request past the probe's limit, which a
// waiting probe reads as nobody there yet; so the start sees its own daemon
// end before it finds this one.
class WinnerDaemon {
 public:
  // It serves both /health and /v1/status, so the start step can ask whether the daemon on the
  // port belongs to this workspace.
  WinnerDaemon(int port, fs::path pid_file, std::string accepted_token) : pid_file_(std::move(pid_file)) {
    server_.server().Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      // Waits at most 1000 times 5 ms, about 5 s, before answering.
      for (int i = 0; i < 1000 && !loser_reaped(); ++i) std::this_thread::sleep_for(5ms);
      res.set_content(R"({"product":"zorv-mivo","desktop_protocol":1})", "application/json");
    });
    server_.server().Get("/v1/status", [accepted_token](const httplib::Request& req, httplib::Response& res) {
      // Returns 204 only when the session header equals accepted_token, and 401 for any other
      // value.
      res.status = req.get_header_value("X-Mivo-Gui-Session") == accepted_token ? 204 : 401;
    });
    started = server_.start(port);
  }
  bool started = false;

 private:
  bool loser_reaped() const {
    pid_t pid = 0;
    std::ifstream(pid_file_) >> pid;
    // kill(pid, 0) fails with ESRCH only once no such process exists, which rules out an unreaped
    // zombie. A missing or empty pid file leaves pid at 0 and gives false.
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
  }
  fs::path pid_file_;
  zorv_test::LoopbackServer server_;
};

TEST_F(DaemonStartTest, DaemonThatLostThePortToAHealthyOneOfThisWorkspaceIsNoFailure) {
  // The session token of this workspace, which the start step is expected to present to the
  // winner.
  write_file(dir_.path() / "gui-session", "this-workspace\n");
  const fs::path pid_file = dir_.path() / "loser.pid";
  set("FAKE_DAEMON_PID_FILE", pid_file.string());
  mode("exit");
  set("FAKE_DAEMON_EXIT_CODE", "1");  // as a daemon that cannot listen
  // When the winner accepts this workspace's token, the start succeeds with no pid of its own.
  // Otherwise the child's exit is reported as the failure.
  const std::pair<std::string, bool> cases[] = {{"this-workspace", true}, {"another-workspace", false}};
  for (const auto& [accepted, used] : cases) {
    // Removed so that loser_reaped cannot read the pid from the previous round.
    fs::remove(pid_file);
    const int port = free_port();
    WinnerDaemon winner(port, pid_file, accepted);
    ASSERT_TRUE(winner.started);
    const auto started = start_daemon(FAKE_DAEMON, wait_for(port));
    if (used) {
      ASSERT_TRUE(started.has_value()) << started.error().message;
      EXPECT_FALSE(started->has_value()) << "no daemon of this start runs";
    } else {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().message, "Mivo daemon exited during startup: exit status: 1");
    }
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(DaemonStartTest, DaemonThatNeverListensIsKilledAtTheLimit) {
  mode("silent");
  // The "silent" fake never listens, so only the 400 ms limit ends the wait.
  const auto started = start_daemon(FAKE_DAEMON, wait_for(free_port(), 400ms));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "mivo daemon did not become healthy on 127.0.0.1:9860");
  EXPECT_TRUE(no_child_left());
}

TEST_F(DaemonStartTest, LimitIsTestedBeforeEachPassEvenBeforeTheFirstProbe) {
  const int port = free_port();
  mode("healthy");
  set("FAKE_DAEMON_PORT", std::to_string(port));
  // The clock jumps the whole limit between the start and the first pass.
  auto wait = wait_for(port, 8000ms);
  int calls = 0;
  const auto t0 = std::chrono::steady_clock::now();
  // The first call returns the start time, and every later call returns a time a whole
  // DAEMON_WAIT_LIMIT after it. The check made before the first probe must therefore already time
  // out.
  wait.now = [&] { return calls++ == 0 ? t0 : t0 + DAEMON_WAIT_LIMIT; };
  const auto started = start_daemon(FAKE_DAEMON, wait);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, DAEMON_TIMEOUT_MESSAGE);
  EXPECT_TRUE(no_child_left());
}

TEST_F(DaemonStartTest, FatalProbeEndsTheWaitAtOnce) {
  const int port = free_port();
  mode("unavailable");  // /health answers 503
  set("FAKE_DAEMON_PORT", std::to_string(port));
  const auto started = start_daemon(FAKE_DAEMON, wait_for(port));
  ASSERT_FALSE(started.has_value());
  // A 503 from /health gives PROBE_OCCUPIED at once, without waiting out the limit.
  EXPECT_EQ(started.error().message, PROBE_OCCUPIED);
  EXPECT_TRUE(no_child_left());
}

TEST_F(DaemonStartTest, ProgramThatCannotBeStartedLeavesNothing) {
  const fs::path plain = dir_.path() / "not-executable";
  write_file(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // A file without execute permission and a directory both fail with EACCES, while missing paths
  // fail with ENOENT.
  const std::string enoent = std::strerror(ENOENT), eacces = std::strerror(EACCES);
  const std::pair<std::string, std::string> cases[] = {
      {"", "spawn : " + enoent},
      {"/nonexistent/mivo-daemon", "spawn /nonexistent/mivo-daemon: " + enoent},
      {"/nonexistent/odd\xFF", "spawn /nonexistent/odd\xEF\xBF\xBD: " + enoent},
      {plain.string(), "spawn " + plain.string() + ": " + eacces},
      {dir_.path().string(), "spawn " + dir_.path().string() + ": " + eacces},
  };
  for (const auto& [program, message] : cases) {
    const auto started = start_daemon(program, wait_for(free_port()));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, message);
    EXPECT_TRUE(no_child_left());
  }
}

TEST_F(DaemonStartTest, BareNameIsLookedUpOnThePath) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  set("PATH", bin.string());
  // PATH holds only the empty bin directory, so the bare name is not found. After the symlink, the
  // fake is found there and its exit status 7 is reported.
  auto started = start_daemon("mivo-daemon", wait_for(free_port()));
  EXPECT_EQ(started.error().message, "spawn mivo-daemon: " + std::string(std::strerror(ENOENT)));

  fs::create_symlink(FAKE_DAEMON, bin / "mivo-daemon");
  mode("exit");
  set("FAKE_DAEMON_EXIT_CODE", "7");
  started = start_daemon("mivo-daemon", wait_for(free_port()));
  EXPECT_EQ(started.error().message, "Mivo daemon exited during startup: exit status: 7");
  EXPECT_TRUE(no_child_left());
}

// Executable at <root>/app/zorv-mivo.
class FindDaemonTest : public testing::Test {
 protected:
  fs::path d() const { return root_.path() / "app"; }
  std::string find() {
    // The callback stands for the launcher's own executable path.
    return find_daemon_binary([this] { return std::optional<fs::path>(d() / "zorv-mivo"); });
  }
  TempDir root_;
  // std::nullopt unsets the variable for each test.
  ScopedEnv unset_{"MIVO_DAEMON_BIN", std::nullopt};
};

TEST_F(FindDaemonTest, VariableIsTakenUnchangedWhenItIsText) {
  write_file(d() / "mivo-daemon", "");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/nonexistent/daemon", "/nonexistent/daemon"},
      {"bare-name", "bare-name"},
      {"rel/../path", "rel/../path"},
      {"not\xFFutf8", (d() / "mivo-daemon").string()},  // counts as unset
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv bin("MIVO_DAEMON_BIN", value);
    EXPECT_EQ(find(), expected) << testing::PrintToString(value);
  }
}

TEST_F(FindDaemonTest, CandidatesBesideTheExecutableInOrder) {
  const fs::path beside = d() / "mivo-daemon", nested = d() / "binaries/mivo-daemon";
  // With no candidate present, the bare name is returned for a lookup on PATH.
  EXPECT_EQ(find(), "mivo-daemon") << "nothing there";
  write_file(nested, "");
  EXPECT_EQ(find(), nested.string());
  write_file(beside, "");
  EXPECT_EQ(find(), beside.string()) << "both exist";
  fs::remove(beside);
  fs::create_symlink(d() / "gone", beside);
  // A link with no target is skipped, and the nested candidate wins.
  EXPECT_EQ(find(), nested.string()) << "dangling link beside";
  fs::remove(beside);
  fs::create_directories(beside);
  EXPECT_EQ(find(), beside.string()) << "a directory is chosen";
  EXPECT_EQ(find_daemon_binary([] { return std::optional<fs::path>(); }), "mivo-daemon") << "no executable path";
}

TEST_F(FindDaemonTest, UnusableCandidateIsChosenAndFailsToStart) {
  write_file(d() / "binaries/mivo-daemon", "");
  fs::create_directories(d() / "mivo-daemon");
  const std::string program = find();
  ASSERT_EQ(program, (d() / "mivo-daemon").string());
  // The spawn is expected to fail before any probe, so the port-1 address is never used.
  const auto started = start_daemon(program, DaemonWait{"http://127.0.0.1:1"});
  EXPECT_EQ(started.error().message, "spawn " + program + ": " + std::strerror(EACCES));
}

}  // namespace
}  // namespace zorv_mivo
