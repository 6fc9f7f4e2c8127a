#pragma once
// Loopback ports and servers for tests and benchmarks: cpp-httplib servers on
// their own thread, raw listeners and clients for exact bytes, ports that
// refuse, and the wait for a server's /health.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zorv_test {

// Lets `server` bind a fixed port that an earlier test's connections still
// hold in TIME_WAIT (the library's default sets only SO_REUSEPORT).
void allow_quick_rebind(httplib::Server& server);

// A cpp-httplib server on 127.0.0.1 at an ephemeral port (or a given one),
// served on its own thread; stopped and joined on destruction. Register
// handlers on server() before start().
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  // Returns false when the port cannot be bound.
  bool start(int port = 0);
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening,
// held until destruction so nobody else takes it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;  // before fd_: filled in while fd_ is initialised
  int fd_ = -1;
};

// A loopback port that was free a moment ago, for a child process to bind.
int free_port();

// Polls GET /health on 127.0.0.1:`port` until it answers 200, as the
// launcher does; false when it has not after about four seconds.
bool wait_healthy(int port);

// A raw listener: each connection gets `reply` written as is (nothing when
// empty) and is then held open until destruction, or closed at once when
// `close_after_reply`.
class RawServer {
 public:
  RawServer(std::string reply, bool close_after_reply);
  // Reads each request head and answers with what `respond` makes of it,
  // then closes; for looking at the exact bytes a client sends.
  using Responder = std::function<std::string(const std::string& request_head)>;
  explicit RawServer(Responder respond);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();
  void answer(int connection);
  Responder respond_;
  std::string reply_;
  bool close_after_reply_;
  int port_ = 0;  // before listener_: filled in while listener_ is initialised
  int listener_ = -1;
  std::thread thread_;
};

// A client connection to 127.0.0.1:`port` that sends whatever it is told,
// well-formed or not, and reads replies byte by byte; closed on destruction.
class RawClient {
 public:
  // `receive_buffer`, when set, keeps the kernel from growing the buffer, so
  // a client that stops reading holds up the server's write soon.
  explicit RawClient(int port, int receive_buffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // Sends all of `data`; false when the connection fails first.
  bool send_text(std::string_view data);
  // Ends the sending side; the server may still answer.
  void half_close();
  // One reply's status and body, or status 0 when none arrives within the
  // wait. Interim (1xx) replies are skipped, as HTTP/1.1 clients do, unless
  // `interim` asks for them.
  std::pair<int, std::string> read_reply(std::chrono::milliseconds wait = std::chrono::seconds(3),
                                         bool interim = false);
  const std::string& last_head() const { return last_head_; }
  // Whether the server ends the connection within the wait (zero: has ended
  // it already); what it sent meanwhile is kept for read_reply.
  bool closed_within(std::chrono::milliseconds wait);
  // Reads like a slow client, `step` bytes at a time with a pause after each,
  // until `want` bytes came, the connection ended or the wait is over; the
  // bytes received.
  std::size_t read_slowly(std::size_t want, std::size_t step, std::chrono::milliseconds pause,
                          std::chrono::milliseconds wait);

 private:
  bool receive(std::chrono::steady_clock::time_point deadline);

  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
  std::string last_head_;
};

}  // namespace zorv_test
