// The mivo-daemon executable as the launcher sees it: environment, token file, signals, exit statuses.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "daemon/base64.hpp"
#include "zorv_test/child_process.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/png_fixture.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zorv_test::free_port;
using zorv_test::read_file;
using zorv_test::TempHome;
using zorv_test::wait_healthy;

// Where a started daemon's standard error goes: beside its home.
fs::path stderr_path(const TempHome& home) { return home.dir() / "stderr"; }

// A started mivo-daemon with this process's environment but its own
// MIVO_GUI_ variables; killed at the end of the test if still running.
class DaemonProcess : public zorv_test::Child {
 public:
  DaemonProcess(const TempHome& home, const std::string& addr, bool stub = true)
      : Child({MIVO_DAEMON_PATH},
              zorv_test::Environment()
                  .unset_prefixed("MIVO_GUI_")
                  .set("MIVO_GUI_HOME", home.home())
                  .set("MIVO_GUI_HTTP_ADDR", addr)
                  .set("MIVO_GUI_STUB", stub ? "1" : "0"),
              "/dev/null", stderr_path(home)) {}
};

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
    first_token = home.token();  // read at once, as the launcher's probe does
    struct stat st {};
    ASSERT_EQ(stat(home.token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.home().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(status_with_token(port, first_token), 204);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);
  }
  DaemonProcess restarted(home, addr);
  ASSERT_TRUE(wait_healthy(port));
  EXPECT_EQ(home.token(), first_token);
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
    EXPECT_EQ(read_file(stderr_path(home)), "") << strsignal(sig);
  }
}

TEST(DaemonProcess, NonLoopbackAddressEndsWithStatusTwo) {
  for (const std::string addr : {"0.0.0.0:9860", "192.168.0.1:9860", "example.com:9860", "127.0.0.1:port"}) {
    TempHome home;
    DaemonProcess daemon(home, addr);
    EXPECT_EQ(daemon.wait_exit(), 2) << addr;
    EXPECT_NE(read_file(stderr_path(home)).find("MIVO_GUI_HTTP_ADDR"), std::string::npos) << addr;
    EXPECT_FALSE(fs::exists(home.token_file())) << addr;
  }
}

TEST(DaemonProcess, OccupiedPortEndsWithStatusOneAndLeavesTheTokenAlone) {
  TempHome home;
  const auto port = free_port();
  const auto addr = "127.0.0.1:" + std::to_string(port);
  DaemonProcess first(home, addr);
  ASSERT_TRUE(wait_healthy(port));
  const auto token = home.token();
  TempHome other_home;
  DaemonProcess second(other_home, addr);
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(read_file(stderr_path(other_home)).find(addr), std::string::npos);
  EXPECT_FALSE(fs::exists(other_home.token_file())) << "no token is written by a daemon that cannot listen";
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
    const auto token = home.token();
    EXPECT_EQ(status_with_token(first_port, token), 204) << "run " << run;
    EXPECT_EQ(status_with_token(second_port, token), 204) << "run " << run;
  }
}

TEST(DaemonProcess, ATokenFileTurnedIntoAFifoNeitherBlocksNorStays) {
  TempHome home;
  fs::create_directories(home.home());
  ASSERT_EQ(mkfifo(home.token_file().c_str(), 0600), 0);
  const auto port = free_port();
  DaemonProcess daemon(home, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(wait_healthy(port));
  ASSERT_TRUE(fs::is_regular_file(home.token_file()));
  EXPECT_EQ(status_with_token(port, home.token()), 204);
}

// A photo-like image with a colour per pixel: a conversion of a second or more.
std::string slow_vectorize_body() {
  namespace d = zorv_mivo::daemon;
  const auto image = zorv_test::make_image(400, 400, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u + x * y);
    return d::pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(x + y), 255);
  });
  return nlohmann::json{{"png_base64", d::base64_encode(zorv_test::encode_png(image, zorv_test::PngLayout::Rgb8))},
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
  auto replies = start_conversions(port, home.token(), 24);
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
  auto replies = start_conversions(port, home.token(), 8);
  std::this_thread::sleep_for(300ms);
  daemon.signal(SIGTERM);
  std::this_thread::sleep_for(100ms);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(1s), 0) << "not waiting for the running conversions";
  for (auto& reply : replies) reply.wait();
}

}  // namespace
