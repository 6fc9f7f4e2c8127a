// The mivo-daemon executable as the launcher sees it: environment, token file, signals, exit statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "daemon/base64.hpp"
#include "png_fixture.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zorv_test::free_port;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempHome {
 public:
  std::string home() const { return (dir_.path() / "home").string(); }
  std::string token_path() const { return home() + "/gui-session"; }
  std::string stderr_path() const { return (dir_.path() / "stderr").string(); }

 private:
  zorv_test::TempDir dir_;
};

// A started mivo-daemon; killed at the end of the test if still running.
class DaemonProcess {
 public:
  DaemonProcess(const TempHome& home, const std::string& addr, bool stub = true) {
    std::vector<std::string> env{"MIVO_GUI_HOME=" + home.home(), "MIVO_GUI_HTTP_ADDR=" + addr, stub ? "MIVO_GUI_STUB=1" : "MIVO_GUI_STUB=0"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("MIVO_GUI_")) env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, home.stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(MIVO_DAEMON_PATH), nullptr};
    if (posix_spawn(&pid_, MIVO_DAEMON_PATH, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DaemonProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within the limit.
  int wait_exit(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  void signal(int sig) const { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
};

// Polls /health the way the launcher does until the identity answers.
bool wait_healthy(int port) {
  httplib::Client http("127.0.0.1", port);
  http.set_connection_timeout(1);
  for (int i = 0; i < 200; ++i) {
    if (auto res = http.Get("/health"); res && res->status == 200) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int status_with_token(int port, const std::string& token) {
  httplib::Client http("127.0.0.1", port);
  const auto res = http.Get("/v1/status", {{"X-Mivo-Gui-Session", token}});
  return res ? res->status : -1;
}

TEST(DaemonProcess, TokenFileIsReadyWhenHealthAnswersAndSurvivesARestart) {
  TempHome home;
  const auto port = free_port();
  const auto addr = "127.0.0.1:" + std::to_string(port);
  std::string first_token;
  {
    DaemonProcess daemon(home, addr);
    ASSERT_TRUE(wait_healthy(port));
    first_token = read_all(home.token_path());  // read at once, as the launcher's probe does
    struct stat st {};
    ASSERT_EQ(stat(home.token_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.home().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(status_with_token(port, first_token), 204);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
  }
  DaemonProcess restarted(home, addr);
  ASSERT_TRUE(wait_healthy(port));
  EXPECT_EQ(read_all(home.token_path()), first_token);
  EXPECT_EQ(status_with_token(port, first_token), 204) << "an open window keeps working";
}

TEST(DaemonProcess, StopSignalsEndWithStatusZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    TempHome home;
    const auto port = free_port();
    DaemonProcess daemon(home, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(wait_healthy(port));
    daemon.signal(sig);
    EXPECT_EQ(daemon.wait_exit(), 0) << strsignal(sig);
    EXPECT_EQ(read_all(home.stderr_path()), "") << strsignal(sig);
  }
}

TEST(DaemonProcess, NonLoopbackAddressEndsWithStatusTwo) {
  for (const std::string addr : {"0.0.0.0:9860", "192.168.0.1:9860", "example.com:9860", "127.0.0.1:port"}) {
    TempHome home;
    DaemonProcess daemon(home, addr);
    EXPECT_EQ(daemon.wait_exit(), 2) << addr;
    EXPECT_NE(read_all(home.stderr_path()).find("MIVO_GUI_HTTP_ADDR"), std::string::npos) << addr;
    EXPECT_FALSE(fs::exists(home.token_path())) << addr;
  }
}

TEST(DaemonProcess, OccupiedPortEndsWithStatusOneAndLeavesTheTokenAlone) {
  TempHome home;
  const auto port = free_port();
  const auto addr = "127.0.0.1:" + std::to_string(port);
  DaemonProcess first(home, addr);
  ASSERT_TRUE(wait_healthy(port));
  const auto token = read_all(home.token_path());
  TempHome other_home;
  DaemonProcess second(other_home, addr);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_all(other_home.stderr_path()).find(addr), std::string::npos);
  EXPECT_FALSE(fs::exists(other_home.token_path())) << "no token is written by a daemon that cannot listen";
  EXPECT_EQ(status_with_token(port, token), 204) << "the first daemon serves on";
}

TEST(DaemonProcess, TwoDaemonsStartedOnOneHomeAcceptTheFilesToken) {
  for (int run = 0; run < 5; ++run) {
    TempHome home;
    const auto first_port = free_port();
    const auto second_port = free_port();
    DaemonProcess first(home, "127.0.0.1:" + std::to_string(first_port));
    DaemonProcess second(home, "127.0.0.1:" + std::to_string(second_port));
    ASSERT_TRUE(wait_healthy(first_port) && wait_healthy(second_port));
    const auto token = read_all(home.token_path());
    EXPECT_EQ(status_with_token(first_port, token), 204) << "run " << run;
    EXPECT_EQ(status_with_token(second_port, token), 204) << "run " << run;
  }
}

TEST(DaemonProcess, ATokenFileTurnedIntoAFifoNeitherBlocksNorStays) {
  TempHome home;
  fs::create_directories(home.home());
  ASSERT_EQ(mkfifo(home.token_path().c_str(), 0600), 0);
  const auto port = free_port();
  DaemonProcess daemon(home, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(wait_healthy(port));
  ASSERT_TRUE(fs::is_regular_file(home.token_path()));
  EXPECT_EQ(status_with_token(port, read_all(home.token_path())), 204);
}

// A photo-like image with a colour per pixel: a conversion of a second or more.
std::string slow_vectorize_body() {
  namespace d = zorv_mivo::daemon;
  const auto image = d::testing::make_image(400, 400, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u + x * y);
    return d::pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(x + y), 255);
  });
  return nlohmann::json{{"png_base64", d::base64_encode(d::testing::encode_png(image, d::testing::PngLayout::Rgb8))},
                        {"filename", "photo.png"}}
      .dump();
}

// Starts `count` conversions on their own connections; each future gives the
// status, or 0 when the connection closed without a reply.
std::vector<std::future<int>> start_conversions(int port, const std::string& token, int count) {
  static const auto body = slow_vectorize_body();
  std::vector<std::future<int>> replies;
  for (int i = 0; i < count; ++i) {
    replies.push_back(std::async(std::launch::async, [port, token] {
      httplib::Client http("127.0.0.1", port);
      http.set_read_timeout(60);
      const auto res = http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", token}}, body, "application/json");
      return res ? res->status : 0;
    }));
  }
  return replies;
}

TEST(DaemonProcess, StopSignalFinishesRunningConversionsAndDropsQueuedOnes) {
  TempHome home;
  const auto port = free_port();
  DaemonProcess daemon(home, "127.0.0.1:" + std::to_string(port), /*stub=*/false);
  ASSERT_TRUE(wait_healthy(port));
  // More than the conversion threads and the memory budget let run at once.
  auto replies = start_conversions(port, read_all(home.token_path()), 24);
  std::this_thread::sleep_for(500ms);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(15s), 0);
  int answered = 0;
  int dropped = 0;
  for (auto& reply : replies) {
    const int status = reply.get();
    EXPECT_TRUE(status == 200 || status == 0) << status;
    (status == 200 ? answered : dropped)++;
  }
  EXPECT_GT(dropped, 0) << "queued conversions are dropped, their connections closed";
  EXPECT_GT(answered, 0) << "running conversions finish and are answered";
}

TEST(DaemonProcess, ASecondStopSignalEndsItAtOnce) {
  TempHome home;
  const auto port = free_port();
  DaemonProcess daemon(home, "127.0.0.1:" + std::to_string(port), /*stub=*/false);
  ASSERT_TRUE(wait_healthy(port));
  auto replies = start_conversions(port, read_all(home.token_path()), 8);
  std::this_thread::sleep_for(300ms);
  daemon.signal(SIGTERM);
  std::this_thread::sleep_for(100ms);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(1s), 0) << "not waiting for the running conversions";
  for (auto& reply : replies) reply.wait();
}

}  // namespace
