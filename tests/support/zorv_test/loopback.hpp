#pragma once
// Loopback ports and servers for tests and benchmarks: cpp-httplib servers on
// their own thread, raw listeners for exact bytes, ports that refuse, and
// the wait for a server's /health.
#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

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

}  // namespace zorv_test
