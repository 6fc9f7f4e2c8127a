// The serving layer under abuse and load, over raw loopback sockets: every
// abusive client is cut off by its limit while /health keeps answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/vectorize_request.hpp"
#include "running_daemon.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/png_fixture.hpp"

namespace zorv_mivo::daemon {
namespace {

using namespace std::chrono_literals;
using testing::RunningDaemon;
using zorv_test::encode_png;
using zorv_test::make_image;
using zorv_test::PngLayout;
using zorv_test::RawClient;

// Small limits keep every case short.
Limits test_limits() {
  // Deadlines of well under a second let each cut-off case finish quickly. The 1 MiB upload cap is
  // what the over-limit rows measure against.
  Limits limits;
  limits.head_deadline = 300ms;
  limits.idle_timeout = 500ms;
  limits.body_deadline = 2s;
  limits.max_upload_bytes = 1 * MiB;
  limits.linger = 30s;  // a refused body is always read away in full
  return limits;
}

// A new connection's /health, answered at once (a short bounded wait).
bool health_answers(const RunningDaemon& daemon) {
  // Uses a new connection each time, so it checks that the daemon still accepts. The 2 s timeouts
  // make a stalled daemon fail the check instead of hanging the test.
  httplib::Client http("127.0.0.1", daemon.port());
  http.set_connection_timeout(2);
  http.set_read_timeout(2);
  const auto res = http.Get("/health");
  return res && res->status == 200;
}

// Whether `condition` holds within a generous wait, checked every 10 ms.
bool eventually(const std::function<bool()>& condition) {
  // Up to 1000 tries 10 ms apart, about 10 s. The final call lets the result reflect the state
  // after the last wait.
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

std::string sample_png_base64() {
  // A 4x4 opaque image whose red channel rises with x; small enough to convert quickly with the
  // stub.
  return base64_encode(
      encode_png(make_image(4, 4, [](auto x, auto) { return pack_rgba(static_cast<std::uint8_t>(x * 60), 0, 0, 255); }),
                 PngLayout::Rgba8));
}

class ServingTest : public ::testing::Test {
 protected:
  // The stub engine is used so that only the serving layer is under test. host_ and session_ are
  // declared after daemon_ because they read its port and token.
  RunningDaemon daemon_{/*stub=*/true, test_limits()};
  std::string host_ = "Host: 127.0.0.1:" + std::to_string(daemon_.port()) + "\r\n";
  std::string session_ = "X-Mivo-Gui-Session: " + daemon_.token() + "\r\n";
};

// Each client writes its whole request, body included, before it reads (as
// Python's http.client does): the refusal still reaches it, readable by the
// page wherever its Origin was parsed, and the connection then closes.
TEST_F(ServingTest, RefusalsReachClientsThatWriteTheWholeBodyFirst) {
  const std::string origin = "Origin: mivo://localhost\r\n";
  // The chunk-size line "10000" is hexadecimal: 0x10000 = 65,536 bytes.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'A') + "\r\n";  // 64 KiB
  std::string over_limit_chunks;
  // 17 chunks of 64 KiB = 1,114,112 bytes, one chunk past the 1 MiB cap of 1,048,576.
  for (int i = 0; i < 17; ++i) over_limit_chunks += chunk;
  std::string flood;
  while (flood.size() < 64 * 1024) flood += "X-Flood: " + std::string(100, 'f') + "\r\n";
  // The shared head prefix has no blank line; each row adds its own headers and then the blank
  // line.
  const std::string upload = "POST /v1/vectorize HTTP/1.1\r\n" + host_ + origin;
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // The rows show that the session check comes before framing (no token gives 401 rather than
  // 411). The heartbeat has a cap below the 1 MiB upload cap, since 100,000 bytes gives 413.
  // Duplicated Host, Origin, session or Content-Encoding headers give 400. Only the garbage
  // request line fails before Origin is read.
  const struct {
    const char* what;
    std::string request;
    int status;
    bool cors;  // whether the Origin was parsed before the fault
  } rows[] = {
      {"chunked body, no token", upload + chunked + "\r\n" + chunk + "0\r\n\r\n", 401, true},
      {"length-less body, no token", upload + "\r\n" + std::string(4096, 'A'), 401, true},
      {"length-less body", upload + session_ + "\r\n" + std::string(4096, 'A'), 411, true},
      {"Content-Length over the limit",
       upload + session_ + "Content-Length: 1179648\r\n\r\n" + std::string(1179648, 'A'), 413, true},
      {"Content-Length beyond any limit", upload + session_ + "Content-Length: 99999999999\r\n\r\n", 413, true},
      {"chunked body over the limit", upload + session_ + chunked + "\r\n" + over_limit_chunks + "0\r\n\r\n", 413,
       true},
      {"gzip body",
       upload + session_ + "Content-Encoding: gzip\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'A'), 415,
       true},
      {"large heartbeat body",
       "POST /v1/ui/heartbeat HTTP/1.1\r\n" + host_ + origin + session_ + "Content-Length: 100000\r\n\r\n" +
           std::string(100000, '{'),
       413, true},
      {"malformed chunk size", upload + session_ + chunked + "\r\nzz\r\n{}\r\n0\r\n\r\n", 400, true},
      {"chunk without its line end", upload + session_ + chunked + "\r\n2\r\n{}XY0\r\n\r\n", 400, true},
      {"chunked framing in HTTP/1.0",
       "POST /v1/vectorize HTTP/1.0\r\n" + host_ + origin + session_ + chunked + "\r\n2\r\n{}\r\n0\r\n\r\n", 400, true},
      {"two Host headers", "GET /health HTTP/1.1\r\n" + host_ + host_ + origin + "\r\n", 400, true},
      {"two Origin headers", "GET /health HTTP/1.1\r\n" + host_ + origin + origin + "\r\n", 400, true},
      {"two session headers", "GET /v1/status HTTP/1.1\r\n" + host_ + origin + session_ + session_ + "\r\n", 400, true},
      {"two Content-Encoding headers",
       upload + session_ + "Content-Encoding: identity\r\nContent-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}",
       400, true},
      {"header flood", "GET /health HTTP/1.1\r\n" + host_ + origin + flood, 431, true},
      {"garbage request line", "HELLO\x01 there\r\n" + origin + "\r\n", 400, false},
      {"foreign Host",
       "POST /v1/vectorize HTTP/1.1\r\nHost: evil.example\r\n" + origin + "Content-Length: 1000\r\n\r\n" +
           std::string(1000, 'A'),
       421, true},
  };
  for (const auto& row : rows) {
    // A new connection for each row, since every refusal ends its connection.
    RawClient client(daemon_.port());
    ASSERT_TRUE(client.connected()) << row.what;
    EXPECT_TRUE(client.send_text(row.request)) << row.what << ": the whole request is taken in";
    const auto [status, body] = client.read_reply();
    EXPECT_EQ(status, row.status) << row.what << ": " << body;
    EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("error")) << row.what << ": " << body;
    const auto& head = client.last_head();
    // Either the reply is HTTP/1.0 or it says Connection: close, so the client knows the rest of
    // its request will not be read.
    EXPECT_TRUE(head.starts_with("HTTP/1.0") || head.find("Connection: close") != std::string::npos)
        << row.what << ": the rest is not read";
    EXPECT_EQ(head.find("Access-Control-Allow-Origin: mivo://localhost") != std::string::npos, row.cors)
        << row.what << ": " << head;
    // After the client's half-close, the daemon must close its side within 3 s. /health must still
    // answer, so no refusal left the daemon stuck.
    client.half_close();
    EXPECT_TRUE(client.closed_within(3s)) << row.what;
    EXPECT_TRUE(health_answers(daemon_)) << "after " << row.what;
  }
}

TEST_F(ServingTest, SlowAndIdleConnectionsAreCutOffWhileHealthAnswers) {
  std::vector<std::unique_ptr<RawClient>> trickling;
  std::vector<std::unique_ptr<RawClient>> idle;
  // 16 connections send an unfinished head, and 16 more send nothing, all at once.
  for (int i = 0; i < 16; ++i) {
    trickling.push_back(std::make_unique<RawClient>(daemon_.port()));
    trickling.back()->send_text("GET /health HTTP/1.1\r\n" + host_);
    idle.push_back(std::make_unique<RawClient>(daemon_.port()));
  }
  // A byte a tick: each head stays incomplete past its deadline.
  for (int tick = 0; tick < 5; ++tick) {
    // Bytes keep arriving every 100 ms, but the 300 ms head deadline covers the whole head, so
    // steady trickling does not extend it. The idle connections fall to the 500 ms idle timeout.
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
  // All three requests go out in one write; the replies must come back in request order.
  client.send_text("GET /health HTTP/1.1\r\n" + host_ + "\r\n" + "GET /v1/status HTTP/1.1\r\n" + host_ + session_ +
                   "\r\n" + "GET /v1/jobs/latest?after= HTTP/1.1\r\n" + host_ + session_ + "\r\n");
  EXPECT_EQ(client.read_reply().first, 200);
  EXPECT_EQ(client.read_reply().first, 204);
  const auto [status, body] = client.read_reply();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"job":null})");
  EXPECT_TRUE(health_answers(daemon_));
}

// A request head whose body the daemon asks for once the head is judged
// (and the upload's share taken).
std::string expecting_head(const RunningDaemon& daemon, const std::string& framing) {
  // With Expect: 100-continue, the 100 interim reply shows the daemon accepted the head before any
  // body is sent.
  return "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
         "\r\nX-Mivo-Gui-Session: " + daemon.token() + "\r\nExpect: 100-continue\r\n" + framing + "\r\n";
}

TEST(ServingLimits, UploadsBeyondTheUploadBudgetAreTurnedAway) {
  auto limits = test_limits();
  // What reading a 400 kB upload holds fits, twice that does not.
  limits.upload_budget = UPLOAD_HELD_PER_BODY_BYTE * 600'000;
  RunningDaemon daemon(true, limits);
  const auto head = expecting_head(daemon, "Content-Length: 400000\r\n");
  RawClient first(daemon.port());
  first.send_text(head);
  ASSERT_EQ(first.read_reply(3s, /*interim=*/true).first, 100);
  RawClient second(daemon.port());
  second.send_text(head);
  // While the first upload holds its share, the second head is refused with 503 at once.
  EXPECT_EQ(second.read_reply().first, 503);
  first.send_text(std::string(400000, 'A'));
  // Its body is not JSON, so it gets 400. Once received, its share is released, which the third
  // connection's 100 then shows.
  EXPECT_EQ(first.read_reply().first, 400) << "not JSON, but received";
  RawClient third(daemon.port());
  third.send_text(head);
  EXPECT_EQ(third.read_reply(3s, true).first, 100) << "the first upload's share came back";
}

TEST(ServingLimits, TheDefaultUploadBudgetTakesOneUploadOfTheLargestSize) {
  RunningDaemon daemon(true);
  // Uses the default Limits, so exactly one upload of the largest allowed size fits at a time.
  const auto head = expecting_head(daemon, "Content-Length: " + std::to_string(Limits{}.max_upload_bytes) + "\r\n");
  RawClient first(daemon.port());
  first.send_text(head);
  EXPECT_EQ(first.read_reply(3s, /*interim=*/true).first, 100);
  RawClient second(daemon.port());
  second.send_text(head);
  EXPECT_EQ(second.read_reply().first, 503) << "while the first is held";
}

TEST(ServingLimits, AChunkedUploadHoldsItsShareAsItsBytesArrive) {
  auto limits = test_limits();
  limits.upload_budget = 5 * MiB;  // a 400 kB upload (held six times) beside a small chunked one
  RunningDaemon daemon(true, limits);
  RawClient chunked(daemon.port());
  chunked.send_text(expecting_head(daemon, "Transfer-Encoding: chunked\r\n"));
  ASSERT_EQ(chunked.read_reply(3s, true).first, 100);
  // 0x2800 = 10,240 bytes sent, with the chunked body still open.
  chunked.send_text("2800\r\n" + std::string(0x2800, 'A') + "\r\n");  // 10 KiB, more to come
  RawClient declared(daemon.port());
  declared.send_text(expecting_head(daemon, "Content-Length: 400000\r\n"));
  // A chunked upload does not reserve the largest size up front; it holds only what has arrived,
  // so the 400,000-byte declared upload still fits.
  ASSERT_EQ(declared.read_reply(3s, true).first, 100) << "the chunked upload holds only what it sent";
  declared.send_text(std::string(400000, 'A'));
  EXPECT_EQ(declared.read_reply().first, 400) << "not JSON, but received";
  chunked.send_text("0\r\n\r\n");
  // Ending the chunked body completes it; its content is not JSON, so it gets 400.
  EXPECT_EQ(chunked.read_reply().first, 400);
}

TEST(ServingLimits, AReplyIsDroppedWhenItsWriteStallsNotWhenItIsSlow) {
  auto limits = test_limits();
  limits.reply_stall = 1s;
  // The 8 MB echo needs more than the 1 MiB test cap, hence the 16 MiB limit.
  limits.body_deadline = 60s;  // no time limit on the whole transfer steps in first
  limits.max_upload_bytes = 16 * MiB;
  RunningDaemon daemon(true, limits);
  // The stub's reply carries the "PNG" back as base64: about 8 MB, more
  // than the socket buffers hold.
  const auto body =
      nlohmann::json{{"png_base64", base64_encode(std::string(6 * MiB, 'P'))}, {"filename", "a.png"}}.dump();
  const auto request = "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
                       "\r\nX-Mivo-Gui-Session: " + daemon.token() +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  {
    // Sends but never reads, so the reply's write stops making progress; past reply_stall, the
    // daemon drops the connection and the count falls to 0.
    RawClient reading_nothing(daemon.port(), 64 * 1024);
    reading_nothing.send_text(request);
    EXPECT_TRUE(eventually([&] { return daemon.open_connections() == 0; })) << "the stalled reply is dropped";
  }
  RawClient slow(daemon.port(), 64 * 1024);
  slow.send_text(request);
  const auto start = std::chrono::steady_clock::now();
  // A slow reader that keeps taking data must get the whole reply, even though the transfer lasts
  // longer than reply_stall. The limit applies to a write that stops progressing, not to total
  // duration.
  EXPECT_GE(slow.read_slowly(body.size(), 32 * 1024, 10ms, 60s), body.size()) << "the whole reply arrived";
  EXPECT_GT(std::chrono::steady_clock::now() - start, limits.reply_stall) << "over a longer time than a stall";
}

// An engine whose second stage waits for the test's word, counting its runs.
struct GatedEngine {
  // A single count_down releases every waiting finish, and any later finish passes straight
  // through.
  std::latch release{1};
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  Engine engine() {
    Engine e = stub_engine();
    e.finish = [this, blank = e.finish](const Prepared& prepared) {
      ++started;
      const int now = ++running;
      // Raises most_at_once to now if now is larger. On failure, compare_exchange_weak reloads
      // seen, and the loop stops once the stored value is at least now.
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      release.wait();
      --running;
      return blank(prepared);
    };
    return e;
  }
};

std::string vectorize_request(const RunningDaemon& daemon) {
  const auto body = nlohmann::json{{"png_base64", sample_png_base64()}, {"filename", "a.png"}}.dump();
  return "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
         "\r\nX-Mivo-Gui-Session: " + daemon.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(ConversionQueue, HealthAnswersWhileConversionsRunAndAHangUpLeavesTheQueue) {
  GatedEngine gate;
  auto limits = test_limits();
  // One conversion thread means a second conversion can only wait in the queue while the first is
  // held at the gate.
  limits.conversion_threads = 1;
  RunningDaemon daemon(false, limits, gate.engine());
  RawClient first(daemon.port());
  first.send_text(vectorize_request(daemon));
  // The first conversion is inside finish and blocked, so the single conversion thread is taken.
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  EXPECT_TRUE(health_answers(daemon)) << "the conversion thread is busy, the serving threads are not";
  ASSERT_TRUE(eventually([&] { return daemon.open_connections() == 1; })) << "the health check's connection is gone";
  {
    RawClient leaving(daemon.port());
    leaving.send_text(vectorize_request(daemon));
    // Accepted before it hangs up, so the count below cannot be met before the daemon has seen it.
    ASSERT_TRUE(eventually([&] { return daemon.open_connections() == 2; }));
  }
  // A queued conversion holds its connection: the connection goes when the conversion leaves the queue.
  ASSERT_TRUE(eventually([&] { return daemon.open_connections() == 1; }));
  gate.release.count_down();
  // Once released, the first client gets its reply. The connection stays open for a second
  // conversion, and only two finish calls ran in total.
  EXPECT_EQ(first.read_reply().first, 200);
  first.send_text(vectorize_request(daemon));
  EXPECT_EQ(first.read_reply().first, 200);
  EXPECT_EQ(gate.started, 2) << "the conversion of the client that left never ran";
}

TEST(ConversionQueue, AClientThatHalfClosesAfterItsRequestGetsTheReply) {
  GatedEngine gate;
  RunningDaemon daemon(false, test_limits(), gate.engine());
  RawClient plain(daemon.port());
  plain.send_text("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) + "\r\n\r\n");
  // A client that half-closes after a plain request still gets its reply, and then the connection
  // closes.
  plain.half_close();
  EXPECT_EQ(plain.read_reply().first, 200);
  EXPECT_TRUE(plain.closed_within(3s));

  RawClient converting(daemon.port());
  converting.send_text(vectorize_request(daemon));
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  // Half-closing while the conversion is held must not cancel it: after release, the 200 still
  // arrives and the connection then closes.
  converting.half_close();
  EXPECT_EQ(converting.read_reply(3s, /*interim=*/true).first, 100) << "the daemon saw the end of input";
  gate.release.count_down();
  EXPECT_EQ(converting.read_reply().first, 200);
  EXPECT_TRUE(converting.closed_within(3s));
}

TEST(ServingLimits, AtTheCapTheConnectionIdleLongestMakesRoomAndBusyOnesStay) {
  GatedEngine gate;
  auto limits = test_limits();
  limits.max_connections = 4;
  limits.idle_timeout = 30s;
  limits.conversion_threads = 4;
  // The 30 s idle timeout keeps idle connections from expiring on their own, so only the cap can
  // remove them.
  RunningDaemon daemon(false, limits, gate.engine());
  // More silent connections than the cap: each newcomer closes the oldest.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<RawClient>(daemon.port()));
  EXPECT_TRUE(health_answers(daemon)) << "a newcomer is served";
  // With a cap of 4, ten silent connections leave numbers 6 to 9 open. The health newcomer then
  // displaces number 6, so numbers 0 to 6 end up closed.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(silent[i]->closed_within(3s)) << "silent connection " << i;

  // Connections with a request in progress are never taken.
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(daemon.port()));
    busy.back()->send_text(vectorize_request(daemon));
    // Each busy connection takes one of the four conversion threads and is held at the gate. New
    // arrivals displace the remaining idle connections.
    ASSERT_TRUE(eventually([&] { return gate.started == i + 1; })) << i;
  }
  RawClient refused(daemon.port());
  refused.send_text("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) + "\r\n\r\n");
  const auto [status, body] = refused.read_reply();
  // With every place held by a busy connection, the newcomer gets 503 and Connection: close
  // instead of displacing one of them.
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(nlohmann::json::parse(body, nullptr, false).contains("error")) << body;
  EXPECT_NE(refused.last_head().find("Connection: close"), std::string::npos);

  // Answered, they wait kept alive: a newcomer takes one place, the others serve on.
  gate.release.count_down();
  for (auto& c : busy) EXPECT_EQ(c->read_reply().first, 200);
  EXPECT_TRUE(health_answers(daemon));
  int served = 0;
  for (auto& c : busy) {
    c->send_text("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) + "\r\n\r\n");
    served += c->read_reply().first == 200;
  }
  // After release, the four connections are idle again. The health newcomer displaces one of them,
  // so exactly three still answer.
  EXPECT_EQ(served, 3);
}

TEST(ConversionQueue, ConversionsWaitForTheirShareOfTheBudget) {
  GatedEngine gate;
  auto limits = test_limits();
  limits.conversion_threads = 4;
  // Four threads are free, but the budget admits only one conversion at a time.
  limits.conversion_budget = 12 * MiB;  // one small conversion's predicted peak fits, two do not
  RunningDaemon daemon(false, limits, gate.engine());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(daemon.port()));
    clients.back()->send_text(vectorize_request(daemon));
  }
  ASSERT_TRUE(eventually([&] { return gate.started == 1; }));
  gate.release.count_down();
  for (auto& c : clients) EXPECT_EQ(c->read_reply().first, 200);
  // All three conversions finished, but at most one ever ran at once.
  EXPECT_EQ(gate.most_at_once, 1);
}

TEST(ConversionBudget, AReplyNobodyReadsHoldsItsShareUntilItsClientLetsGo) {
  std::atomic<int> finished{0};
  Engine engine = stub_engine();
  engine.finish = [&finished](const Prepared&) -> Outcome<Conversion> {
    ++finished;
    // The 24 MiB SVG makes the reply too large to sit in the socket buffers, so sending it stalls
    // while the client reads nothing.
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
  // After 300 ms the second conversion has still not started, yet /health answers, so only
  // conversions wait on the budget.
  EXPECT_EQ(finished, 1) << "nothing runs, but the unread reply holds the budget: the next job waits";
  EXPECT_TRUE(health_answers(daemon));
  unread.reset();  // the client leaves without reading; its reply goes, the stored job alone stays
  // Once the first client disconnects, its reply's share is released and the waiting job can run.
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
  // Every pixel differs from its neighbours, so the image needs one rectangle per pixel: 40 x 26 =
  // 1040, past the limit of 1000. The error names both numbers.
  const auto over = post(checkerboard(40, 26));  // 1040 one-pixel rectangles
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  const auto error = nlohmann::json::parse(over->body)["error"].get<std::string>();
  EXPECT_NE(error.find("1040"), std::string::npos) << error;
  EXPECT_NE(error.find("1000"), std::string::npos) << error;
  // 40 x 25 = 1000 rectangles is exactly at the limit and is accepted, so the limit is inclusive.
  const auto under = post(checkerboard(40, 25));  // 1000
  ASSERT_TRUE(under);
  EXPECT_EQ(under->status, 200);
  EXPECT_TRUE(health_answers(daemon));
}

}  // namespace
}  // namespace zorv_mivo::daemon
