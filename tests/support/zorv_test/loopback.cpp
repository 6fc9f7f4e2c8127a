#include "zorv_test/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zorv_test {
namespace {

int bind_loopback(int* port) {
  // A zeroed address leaves the port at 0, so the kernel picks one, and getsockname reads back
  // which port it chose.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A bound socket that has not called listen refuses connections, until RawServer calls listen on
  // it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

void allow_quick_rebind(httplib::Server& server) {
  server.set_socket_options([](socket_t sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
}

LoopbackServer::~LoopbackServer() {
  // If start() was never called or it failed, there is no thread to stop.
  if (!thread_.joinable()) return;
  // stop() does nothing until the accept loop runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  thread_.join();
}

bool LoopbackServer::start(int port) {
  allow_quick_rebind(server_);
  // Port 0 asks the library for any free port. Otherwise the given port is tried, and a failure
  // leaves port_ at 0, which the check below catches.
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else if (server_.bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) return false;
  // Bound sockets already listen; connections queue until the loop accepts.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

RefusingPort::RefusingPort() : fd_(bind_loopback(&port_)) {}
RefusingPort::~RefusingPort() { ::close(fd_); }

// The socket is closed when this scope ends, which frees the port again before the number is
// returned.
int free_port() {
  RefusingPort port;  // bound and released: free for someone else to take
  return port.port();
}

bool wait_healthy(int port) {
  httplib::Client http("127.0.0.1", port);
  // Each attempt may take up to a second to time out on connecting, so the 200 tries with 20 ms
  // pauses can last longer than four seconds.
  http.set_connection_timeout(1);
  for (int i = 0; i < 200; ++i) {
    if (auto res = http.Get("/health"); res && res->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RawServer::RawServer(std::string reply, bool close_after_reply)
    : reply_(std::move(reply)), close_after_reply_(close_after_reply), listener_(bind_loopback(&port_)) {
  ::listen(listener_, 16);
  // The listener already listens with a backlog of 16, so connections made before serve() runs
  // simply wait in the queue.
  thread_ = std::thread([this] { serve(); });
}

RawServer::RawServer(Responder respond)
    : respond_(std::move(respond)), close_after_reply_(true), listener_(bind_loopback(&port_)) {
  ::listen(listener_, 16);
  thread_ = std::thread([this] { serve(); });
}

void RawServer::answer(int connection) {
  std::string head;
  char chunk[1024];
  // The loop stops at the blank line that ends the head. Any bytes after it, from the same chunk,
  // stay in head. If the peer closes first, nothing is answered.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
  const std::string reply = respond_(head);
  (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
}

RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown above makes the blocking accept4 fail, which ends serve() so this join can
  // return.
  thread_.join();
  ::close(listener_);
}

void RawServer::serve() {
  // Connections held open are closed only after the accept loop ends, during destruction.
  std::vector<int> held;
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) break;  // shut down
    // A Responder takes precedence, and reply_ is used only when none is set.
    if (respond_) {
      answer(connection);
    } else if (!reply_.empty()) {
      (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    if (close_after_reply_) {
      ::close(connection);
    } else {
      held.push_back(connection);
    }
  }
  for (int connection : held) ::close(connection);
}

RawClient::RawClient(int port, int receive_buffer) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If connect fails, fd_ stays open and is closed by the destructor.
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send_text(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop sends the rest. MSG_NOSIGNAL reports a
    // closed peer as an error instead of raising a signal.
    const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawClient::half_close() { ::shutdown(fd_, SHUT_WR); }

std::pair<int, std::string> RawClient::read_reply(std::chrono::milliseconds wait, bool interim) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t head_end;
  // For example, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK…" first has its 25-byte interim
  // head erased, and the 200 reply is then parsed. An interim reply is assumed to carry no body.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos ||
         (!interim && pending_.starts_with("HTTP/1.1 1"))) {
    if (head_end != std::string::npos) {
      pending_.erase(0, head_end + 4);
      continue;
    }
    if (!receive(deadline)) return {0, {}};
  }
  const auto head = pending_.substr(0, head_end);
  std::size_t length = 0;
  // Only the exact text "Content-Length: " (16 characters) is found. Without it, the body is
  // empty. stoul stops at the "\r" that ends the value.
  if (const auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
  while (pending_.size() < head_end + 4 + length) {
    if (!receive(deadline)) return {0, {}};
  }
  // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
  const int status = std::stoi(head.substr(9, 3));
  auto body = pending_.substr(head_end + 4, length);
  last_head_ = head;
  // Bytes that belong to a following reply stay in pending_ for the next call.
  pending_.erase(0, head_end + 4 + length);
  return {status, body};
}

bool RawClient::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // receive returns false both on timeout and at end of connection, and eof_ tells the two apart.
  // A zero wait checks only once.
  while (receive(deadline)) {
  }
  return eof_;
}

std::size_t RawClient::read_slowly(std::size_t want, std::size_t step, std::chrono::milliseconds pause,
                                   std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Bytes already buffered count toward want and are then discarded.
  std::size_t total = std::exchange(pending_, {}).size();
  std::vector<char> buffer(step);
  while (total < want && std::chrono::steady_clock::now() < deadline) {
    // Without data ready, MSG_DONTWAIT makes recv return -1, and the loop just pauses and tries
    // again.
    const auto n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0) total += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(pause);
  }
  return total;
}

// Appends what arrives before the deadline (checks once when it has passed);
// false when nothing came or the connection ended.
bool RawClient::receive(std::chrono::steady_clock::time_point deadline) {
  // Once the deadline has passed, left is negative and gets clamped to 0, so poll only checks for
  // data.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // A timeout or a poll error returns false without setting eof_.
  if (::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) <= 0) return false;
  char buffer[65536];
  const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
  // A recv error is treated as the connection ending.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace zorv_test
