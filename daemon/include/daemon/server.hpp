#pragma once
// One running daemon: listening socket, session token, API and job store.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "daemon/config.hpp"
#include "daemon/outcome.hpp"

namespace httplib {
class Server;
}

namespace zorv_mivo::daemon {

class HttpApi;
class JobStore;

class Daemon {
 public:
  // Binds the address first (port 0: any free port), so a daemon that cannot
  // listen leaves the token file alone, then settles the token file, so the
  // file holds the token before the first request is answered.
  static Outcome<std::unique_ptr<Daemon>, StartError> open(const DaemonConfig& config);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // Answers requests until stop(); false when serving failed for another reason.
  bool run();
  // Stops accepting, lets requests in flight finish, then makes run() return.
  // Safe from any thread, also before run() has begun.
  void stop();

 private:
  Daemon();

  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<JobStore> jobs_;
  std::unique_ptr<HttpApi> api_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace zorv_mivo::daemon
