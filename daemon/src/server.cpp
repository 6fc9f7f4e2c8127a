#include "daemon/server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <chrono>
#include <thread>

#include "daemon/http_api.hpp"
#include "daemon/job_store.hpp"
#include "daemon/random_hex.hpp"
#include "daemon/token_file.hpp"

namespace zorv_mivo::daemon {
namespace {

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

void tune(httplib::Server& server) {
  // Idle keep-alive connections each hold a worker; enough workers keep the
  // page, the launcher and other clients from waiting on one another.
  const unsigned workers = std::max(16u, 2 * hardware_threads());
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(2);  // also bounds how long stop() waits for idle connections
}

// The library listens with a backlog of 5, too short for bursts of
// connections (a page opening several at once, load tests): widen it on the
// bound socket, found as the listening socket on our port.
void widen_backlog(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const auto name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_storage addr{};
    socklen_t addr_len = sizeof addr;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) continue;
    const auto bound = addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                                  : reinterpret_cast<sockaddr_in&>(addr).sin_port;
    if (ntohs(bound) == port) listen(fd, SOMAXCONN);
  }
}

}  // namespace

Daemon::Daemon() : server_(std::make_unique<httplib::Server>()) {}
Daemon::~Daemon() = default;

Outcome<std::unique_ptr<Daemon>, StartError> Daemon::open(const DaemonConfig& config) {
  std::unique_ptr<Daemon> daemon(new Daemon());
  const auto& [host, port] = config.listen;
  // The library's default also sets SO_REUSEPORT, which lets a second daemon
  // bind the same port and receive half the connections with another token.
  // TCP_NODELAY (inherited by accepted sockets): replies go out as head and
  // body writes, and Nagle would hold the body for the peer's delayed ACK.
  daemon->server_->set_socket_options([](socket_t sock) {
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  });
  const int bound = port == 0 ? daemon->server_->bind_to_any_port(host)
                              : (daemon->server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    return StartError{1, "cannot listen on " + host + ":" + std::to_string(port) + " (address in use?)"};
  }
  daemon->port_ = static_cast<std::uint16_t>(bound);
  widen_backlog(daemon->port_);
  auto token = ensure_session_token(config.home);
  if (!token) return token.error();
  daemon->token_ = *token;
  daemon->jobs_ = std::make_unique<JobStore>(random_hex(4).value_or("job"));
  daemon->api_ = std::make_unique<HttpApi>(ApiSettings{daemon->token_, daemon->port_, host, hardware_threads()},
                                           config.stub ? Converter(stub_convert) : Converter(convert_png),
                                           *daemon->jobs_);
  tune(*daemon->server_);
  daemon->api_->install(*daemon->server_);
  return daemon;
}

bool Daemon::run() {
  const bool served = stop_requested_ || server_->listen_after_bind();
  finished_ = true;
  return served || stop_requested_;
}

void Daemon::stop() {
  stop_requested_ = true;
  // httplib ignores stop() until it runs; wait for that unless run() is over or never starts.
  while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server_->stop();
}

}  // namespace zorv_mivo::daemon
