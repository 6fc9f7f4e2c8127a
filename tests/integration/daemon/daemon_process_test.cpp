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
#include "zorv_test/daemon_process.hpp"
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

// A started mivo-daemon, a stub unless told otherwise, its standard error
// beside its home; killed at the end of the test if still running.
class DaemonProcess : public zorv_test::DaemonProcess {
 public:
  DaemonProcess(const TempHome& home, const std::string& addr, bool stub = true,
                const zorv_test::Environment& extra = clean_environment())
      : zorv_test::DaemonProcess(MIVO_DAEMON_PATH, home, addr,
                                 zorv_test::Environment(extra).set("MIVO_GUI_STUB", stub ? "1" : "0"), "/dev/null",
                                 stderr_path(home)) {}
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

// A stub daemon whose conversions wait at a gate: a conversion whose PNG
// bytes are a name leaves "<name>.received" and "<name>.running" in the gate
// folder and ends when the test creates "<name>" there.
class GatedDaemon {
 public:
  explicit GatedDaemon(const std::string& limits)
      : port_(free_port()),
        daemon_(home_, "127.0.0.1:" + std::to_string(port_), true,
                DaemonProcess::clean_environment()
                    .set("MIVO_GUI_STUB_LIMITS", limits)
                    .set("MIVO_GUI_STUB_GATE", gate().string())) {
    fs::create_directories(gate());
  }
  bool healthy() { return wait_healthy(port_); }
  DaemonProcess& process() { return daemon_; }
  fs::path gate() const { return home_.dir() / "gate"; }
  void open(const std::string& name) const { zorv_test::write_file(gate() / name, ""); }
  bool reached(const std::string& name, const char* stage) const {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(gate() / (name + stage))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Posts the conversion `name` (its PNG bytes, or `png` when given); the
  // status, or 0 when the connection closed without a reply.
  std::future<int> convert(const std::string& name, const std::string& png = {}) {
    const auto body = nlohmann::json{
        {"png_base64", zorv_mivo::daemon::base64_encode(png.empty() ? name : png)},
        {"filename",
         name + ".png"}}.dump();
    return std::async(std::launch::async, [this, body] {
      httplib::Client http("127.0.0.1", port_);
      http.set_read_timeout(120);
      const auto res = http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", home_.token()}}, body, "application/json");
      return res ? res->status : 0;
    });
  }
  int port() const { return port_; }
  const TempHome& home() const { return home_; }
  // Whether the newest stored job is the one posted as `filename`, polled.
  bool stored(const std::string& filename) const {
    const auto wanted = R"("filename":")" + filename + '"';
    for (int i = 0; i < 3000; ++i) {
      httplib::Client http("127.0.0.1", port_);
      const auto res = http.Get("/v1/jobs/latest", {{"X-Mivo-Gui-Session", home_.token()}});
      if (res && res->status == 200 && res->body.find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool stopped_accepting() const {
    for (int i = 0; i < 1000; ++i) {
      httplib::Client http("127.0.0.1", port_);
      http.set_connection_timeout(1);
      if (!http.Get("/health")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  TempHome home_;
  int port_;
  DaemonProcess daemon_;
};

// A raw connection that posts a conversion and never reads its reply.
class UnreadReply {
 public:
  UnreadReply(int port, const std::string& token, const std::string& body) : client_(port, 64 * 1024) {
    client_.send_text("POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nX-Mivo-Gui-Session: " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
  }

 private:
  zorv_test::RawClient client_;
};

TEST(DaemonProcess, StopSignalAnswersWhatFinishesInTheGraceAndDropsTheRest) {
  // Two conversions at a time and room for two stub jobs beside one stored
  // large reply; replies stall for far longer than the grace.
  GatedDaemon daemon("grace=3000,conversions=3,budget=48,stall=60000");
  ASSERT_TRUE(daemon.healthy());
  // A finished conversion whose large reply nobody reads (the stub sends the
  // "PNG" back, here 8 MiB of it).
  const auto unread_body = nlohmann::json{
      {"png_base64", zorv_mivo::daemon::base64_encode(std::string(8u << 20, 'P'))},
      {"filename", "u.png"}}.dump();
  UnreadReply unread(daemon.port(), daemon.home().token(), unread_body);
  // Stored before the others come: taking its larger share while one of
  // them runs, it would hold the other back in the queue.
  ASSERT_TRUE(daemon.stored("u.png"));
  auto finishing = daemon.convert("finishing");
  auto outrunning = daemon.convert("outrunning");
  ASSERT_TRUE(daemon.reached("finishing", ".running"));
  ASSERT_TRUE(daemon.reached("outrunning", ".running"));
  auto queued = daemon.convert("queued");
  ASSERT_TRUE(daemon.reached("queued", ".received")) << "read and waiting for its share";

  daemon.process().signal(SIGTERM);
  EXPECT_EQ(queued.get(), 503) << "a queued conversion is answered before its connection closes";
  daemon.open("finishing");
  EXPECT_EQ(finishing.get(), 200) << "a conversion that ends inside the grace is answered";
  ASSERT_EQ(outrunning.wait_for(30s), std::future_status::ready)
      << "neither the unread reply nor the running conversion holds the connections past the grace";
  EXPECT_EQ(outrunning.get(), 0) << "a conversion that outruns the grace is dropped";
  EXPECT_FALSE(fs::exists(daemon.gate() / "queued.running")) << "the queued conversion never ran";
  // Threads cannot be stopped: the process ends once the conversion does.
  daemon.open("outrunning");
  EXPECT_EQ(daemon.process().wait_exit(10s), 0);
  EXPECT_EQ(read_file(stderr_path(daemon.home())), "");
}

TEST(DaemonProcess, ASecondStopSignalEndsItAtOnce) {
  GatedDaemon daemon("grace=600000");
  ASSERT_TRUE(daemon.healthy());
  auto running = daemon.convert("running");
  ASSERT_TRUE(daemon.reached("running", ".running"));
  daemon.process().signal(SIGTERM);
  // Two pending signals of a kind are one: the second is sent once the
  // first has been taken (the daemon stopped accepting).
  ASSERT_TRUE(daemon.stopped_accepting());
  daemon.process().signal(SIGTERM);
  EXPECT_EQ(daemon.process().wait_exit(10s), 0) << "not waiting out the grace";
  EXPECT_EQ(running.get(), 0);
}

}  // namespace
