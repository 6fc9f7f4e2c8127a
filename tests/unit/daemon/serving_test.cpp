// The serving layer under abuse and load, over raw loopback sockets: every
// abusive client is cut off by its limit while /health keeps answering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base64.hpp"
#include "running_daemon.hpp"
#include "zorv_test/png_fixture.hpp"

namespace zorv_mivo::daemon {
namespace {

using namespace std::chrono_literals;
using testing::RunningDaemon;
using zorv_test::encode_png;
using zorv_test::make_image;
using zorv_test::PngLayout;

// Small limits keep every case short.
Limits test_limits() {
  Limits limits;
  limits.head_deadline = 300ms;
  limits.idle_timeout = 500ms;
  limits.body_deadline = 2s;
  limits.max_upload_bytes = 1 * MiB;
  return limits;
}

// A client socket that sends whatever it is told, well-formed or not.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send_text(std::string_view data) {
    while (!data.empty()) {
      const auto n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One reply's status and body, or status 0 when none arrives within the wait.
  std::pair<int, std::string> read_reply(std::chrono::milliseconds wait = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(deadline)) return {0, {}};
    }
    const auto head = pending_.substr(0, head_end);
    std::size_t length = 0;
    if (const auto at = head.find("Content-Length: "); at != std::string::npos)
      length = std::stoul(head.substr(at + 16));
    while (pending_.size() < head_end + 4 + length) {
      if (!receive(deadline)) return {0, {}};
    }
    const int status = std::stoi(head.substr(9, 3));
    auto body = pending_.substr(head_end + 4, length);
    last_head_ = head;
    pending_.erase(0, head_end + 4 + length);
    return {status, body};
  }
  const std::string& last_head() const { return last_head_; }
  // Whether the daemon ends the connection within the wait.
  bool closed_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (receive(deadline)) {
    }
    return eof_;
  }

 private:
  bool receive(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const auto n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
  std::string last_head_;
};

// A new connection's /health, answered at once (a short bounded wait).
bool health_answers(const RunningDaemon& daemon) {
  httplib::Client http("127.0.0.1", daemon.port());
  http.set_connection_timeout(2);
  http.set_read_timeout(2);
  const auto res = http.Get("/health");
  return res && res->status == 200;
}

std::string sample_png_base64() {
  return base64_encode(
      encode_png(make_image(4, 4, [](auto x, auto) { return pack_rgba(static_cast<std::uint8_t>(x * 60), 0, 0, 255); }),
                 PngLayout::Rgba8));
}

class ServingTest : public ::testing::Test {
 protected:
  RunningDaemon daemon_{/*stub=*/true, test_limits()};
  std::string host_ = "Host: 127.0.0.1:" + std::to_string(daemon_.port()) + "\r\n";
  std::string session_ = "X-Mivo-Gui-Session: " + daemon_.token() + "\r\n";
};

TEST_F(ServingTest, RefusalsFromTheHeadLeaveTheDaemonServing) {
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'A') + "\r\n";  // 64 KiB
  std::string flood;
  while (flood.size() < 64 * 1024) flood += "X-Flood: " + std::string(100, 'f') + "\r\n";
  const struct {
    const char* what;
    std::string request;  // left incomplete where the body would follow
    int status;
  } rows[] = {
      {"chunked body, no token",
       "POST /v1/vectorize HTTP/1.1\r\n" + host_ + "Transfer-Encoding: chunked\r\n\r\n" + chunk, 401},
      {"length-less body, no token", "POST /v1/vectorize HTTP/1.1\r\n" + host_ + "\r\n" + std::string(4096, 'A'), 401},
      {"length-less body", "POST /v1/vectorize HTTP/1.1\r\n" + host_ + session_ + "\r\n" + std::string(4096, 'A'), 411},
      {"Content-Length over the limit",
       "POST /v1/vectorize HTTP/1.1\r\n" + host_ + session_ + "Content-Length: 1048577\r\n\r\n" + chunk, 413},
      {"Content-Length beyond any limit",
       "POST /v1/vectorize HTTP/1.1\r\n" + host_ + session_ + "Content-Length: 99999999999\r\n\r\n", 413},
      {"chunked body over the limit",
       "POST /v1/vectorize HTTP/1.1\r\n" + host_ + session_ + "Transfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::string body;
             for (int i = 0; i < 17; ++i) body += chunk;
             return body;
           }(),
       413},
      {"gzip body",
       "POST /v1/vectorize HTTP/1.1\r\n" + host_ + session_ +
           "Content-Encoding: gzip\r\nContent-Length: 70000\r\n\r\n" + chunk,
       415},
      {"large heartbeat body",
       "POST /v1/ui/heartbeat HTTP/1.1\r\n" + host_ + session_ + "Content-Length: 100000\r\n\r\n{", 413},
      {"header flood", "GET /health HTTP/1.1\r\n" + host_ + flood, 431},
      {"garbage request line", "HELLO\x01 there\r\n\r\n", 400},
      {"foreign Host", "POST /v1/vectorize HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000\r\n\r\n", 421},
  };
  for (const auto& row : rows) {
    RawClient client(daemon_.port());
    ASSERT_TRUE(client.connected()) << row.what;
    client.send_text(row.request);
    const auto [status, body] = client.read_reply();
    EXPECT_EQ(status, row.status) << row.what << ": " << body;
    EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("error")) << row.what << ": " << body;
    EXPECT_NE(client.last_head().find("Connection: close"), std::string::npos) << row.what << ": the rest is not read";
    EXPECT_TRUE(health_answers(daemon_)) << "after " << row.what;
  }
}

TEST_F(ServingTest, SlowAndIdleConnectionsAreCutOffWhileHealthAnswers) {
  std::vector<std::unique_ptr<RawClient>> trickling;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 16; ++i) {
    trickling.push_back(std::make_unique<RawClient>(daemon_.port()));
    trickling.back()->send_text("GET /health HTTP/1.1\r\n" + host_);
    idle.push_back(std::make_unique<RawClient>(daemon_.port()));
  }
  // A byte a tick: each head stays incomplete past its deadline.
  for (int tick = 0; tick < 5; ++tick) {
    for (auto& c : trickling) c->send_text("X");
    EXPECT_TRUE(health_answers(daemon_)) << "tick " << tick;
    std::this_thread::sleep_for(100ms);
  }
  for (auto& c : trickling) EXPECT_TRUE(c->closed_within(3s)) << "trickling head";
  for (auto& c : idle) EXPECT_TRUE(c->closed_within(3s)) << "idle connection";
  EXPECT_TRUE(health_answers(daemon_));
}

TEST_F(ServingTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(daemon_.port());
  client.send_text("GET /health HTTP/1.1\r\n" + host_ + "\r\n" + "GET /v1/status HTTP/1.1\r\n" + host_ + session_ +
                   "\r\n" + "GET /v1/jobs/latest?after= HTTP/1.1\r\n" + host_ + session_ + "\r\n");
  EXPECT_EQ(client.read_reply().first, 200);
  EXPECT_EQ(client.read_reply().first, 204);
  const auto [status, body] = client.read_reply();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"job":null})");
  EXPECT_TRUE(health_answers(daemon_));
}

TEST(ServingLimits, ConnectionsOverTheCapAreRefusedAndTheOpenOnesServeOn) {
  auto limits = test_limits();
  limits.max_connections = 8;
  limits.idle_timeout = 30s;
  RunningDaemon daemon(true, limits);
  const auto request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<RawClient>(daemon.port()));
    open.back()->send_text(request);
    ASSERT_EQ(open.back()->read_reply().first, 200) << i;
  }
  RawClient excess(daemon.port());
  excess.send_text(request);
  EXPECT_EQ(excess.read_reply().first, 503);
  for (auto& c : open) {
    c->send_text(request);
    EXPECT_EQ(c->read_reply().first, 200) << "an open connection serves on";
  }
}

TEST(ServingLimits, UploadsBeyondTheUploadBudgetAreTurnedAway) {
  auto limits = test_limits();
  limits.upload_budget = 2 * MiB;  // one 400 kB upload (held four times) fits, two do not
  RunningDaemon daemon(true, limits);
  const auto head = "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
                    "\r\nX-Mivo-Gui-Session: " + daemon.token() + "\r\nContent-Length: 400000\r\n\r\n";
  RawClient first(daemon.port());
  first.send_text(head + std::string(1000, 'A'));
  std::this_thread::sleep_for(100ms);
  RawClient second(daemon.port());
  second.send_text(head);
  EXPECT_EQ(second.read_reply().first, 503);
  first.send_text(std::string(399000, 'A'));
  EXPECT_EQ(first.read_reply().first, 400) << "not JSON, but received";
  RawClient third(daemon.port());
  third.send_text(head + std::string(400000, 'A'));
  EXPECT_EQ(third.read_reply().first, 400) << "the first upload's share came back";
}

// An engine whose second stage waits for the test's word, counting its runs.
struct GatedEngine {
  std::latch release{1};
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  Engine engine() {
    Engine e = stub_engine();
    e.finish = [this, blank = e.finish](const Prepared& prepared) {
      ++started;
      const int now = ++running;
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      release.wait();
      --running;
      return blank(prepared);
    };
    return e;
  }
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 300 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

std::string vectorize_request(const RunningDaemon& daemon) {
  const auto body = nlohmann::json{{"png_base64", sample_png_base64()}, {"filename", "a.png"}}.dump();
  return "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
         "\r\nX-Mivo-Gui-Session: " + daemon.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(ConversionQueue, HealthAnswersWhileConversionsRunAndAHangUpLeavesTheQueue) {
  GatedEngine gate;
  auto limits = test_limits();
  limits.conversion_threads = 1;
  RunningDaemon daemon(false, limits, gate.engine());
  RawClient first(daemon.port());
  first.send_text(vectorize_request(daemon));
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  {
    RawClient leaving(daemon.port());
    leaving.send_text(vectorize_request(daemon));
    std::this_thread::sleep_for(100ms);  // queued behind the first
  }
  EXPECT_TRUE(health_answers(daemon)) << "the conversion thread is busy, the serving threads are not";
  std::this_thread::sleep_for(100ms);  // the hang-up reaches the daemon
  gate.release.count_down();
  EXPECT_EQ(first.read_reply().first, 200);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gate.started, 1) << "the queued conversion left with its client";
}

TEST(ConversionQueue, ConversionsWaitForTheirShareOfTheBudget) {
  GatedEngine gate;
  auto limits = test_limits();
  limits.conversion_threads = 4;
  limits.conversion_budget = 12 * MiB;  // one small conversion's predicted peak fits, two do not
  RunningDaemon daemon(false, limits, gate.engine());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(daemon.port()));
    clients.back()->send_text(vectorize_request(daemon));
  }
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gate.started, 1) << "the others wait in the queue";
  gate.release.count_down();
  for (auto& c : clients) EXPECT_EQ(c->read_reply().first, 200);
  EXPECT_EQ(gate.most_at_once, 1);
}

TEST(ConversionBudget, AReplyNobodyReadsHoldsItsShareUntilItsClientLetsGo) {
  std::atomic<int> finished{0};
  Engine engine = stub_engine();
  engine.finish = [&finished](const Prepared&) -> Outcome<Conversion> {
    ++finished;
    return Conversion{std::string(24 * MiB, 'x'), "%PDF-", true};  // a reply larger than the socket buffers
  };
  auto limits = test_limits();
  limits.conversion_budget = 24 * MiB;  // one job's share (16 MiB and the PNG), kept by its reply, not two
  RunningDaemon daemon(false, limits, engine);
  auto unread = std::make_unique<RawClient>(daemon.port());
  unread->send_text(vectorize_request(daemon));
  ASSERT_TRUE(eventually([&] { return finished == 1; }));
  RawClient next(daemon.port());
  next.send_text(vectorize_request(daemon));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(finished, 1) << "nothing runs, but the unread reply holds the budget: the next job waits";
  EXPECT_TRUE(health_answers(daemon));
  unread.reset();  // the client leaves without reading; its reply goes, the stored job alone stays
  EXPECT_EQ(next.read_reply(10s).first, 200);
  EXPECT_EQ(finished, 2);
}

TEST(ConversionBudget, AnImageOverTheRectangleLimitIsRefusedWithItsCount) {
  auto limits = test_limits();
  limits.max_rectangles = 1000;
  RunningDaemon daemon(false, limits);
  const auto checkerboard = [](std::uint32_t w, std::uint32_t h) {
    return base64_encode(encode_png(
        make_image(
            w, h, [](auto x, auto y) { return (x + y) % 2 ? pack_rgba(0, 0, 0, 255) : pack_rgba(255, 255, 255, 255); }),
        PngLayout::Rgb8));
  };
  auto http = daemon.client();
  const auto post = [&](const std::string& b64) {
    return http.Post("/v1/vectorize", daemon.session(),
                     nlohmann::json{{"png_base64", b64}, {"filename", "c.png"}}.dump(), "application/json");
  };
  const auto over = post(checkerboard(40, 26));  // 1040 one-pixel rectangles
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  const auto error = nlohmann::json::parse(over->body)["error"].get<std::string>();
  EXPECT_NE(error.find("1040"), std::string::npos) << error;
  EXPECT_NE(error.find("1000"), std::string::npos) << error;
  const auto under = post(checkerboard(40, 25));  // 1000
  ASSERT_TRUE(under);
  EXPECT_EQ(under->status, 200);
  EXPECT_TRUE(health_answers(daemon));
}

}  // namespace
}  // namespace zorv_mivo::daemon
