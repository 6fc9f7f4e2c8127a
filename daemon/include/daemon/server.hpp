#pragma once
// One running daemon: listening socket, session token, API, conversion pool and job store.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/config.hpp"
#include "daemon/engine.hpp"
#include "daemon/outcome.hpp"
#include "daemon/worker_pool.hpp"

namespace zorv_mivo::daemon {

class ConversionPool;
class HttpApi;
class JobStore;
class MemoryBudget;
class TokenKeeper;
struct ServingContext;

class Daemon {
 public:
  // Binds the address first (port 0: any free port), so a daemon that cannot
  // listen leaves the token file alone, then settles the token file, so the
  // file holds the token before the first request is answered.
  // The real engine runs in worker processes, the stub in the daemon.
  static Outcome<std::unique_ptr<Daemon>, StartError> open(const DaemonConfig& config);
  // `engine` runs in the daemon's own conversion threads.
  static Outcome<std::unique_ptr<Daemon>, StartError> open(const DaemonConfig& config, Engine engine);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t open_connections() const;
  const std::string& token() const { return token_; }

  // Answers requests until stop(), then stops accepting, answers the queued
  // conversions with 503, gives the running ones the shutdown grace and
  // closes every connection; true unless serving failed. Destruction then
  // waits for conversions still running.
  bool run();
  // Makes run() wind down. Safe from any thread, also before run() has begun.
  void stop();

 private:
  struct Io;
  Daemon();
  static Outcome<std::unique_ptr<Daemon>, StartError> open(const DaemonConfig& config, Engine engine,
                                                           std::optional<WorkerSettings> workers);

  Limits limits_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::unique_ptr<TokenKeeper> token_keeper_;
  std::unique_ptr<JobStore> jobs_;
  std::shared_ptr<MemoryBudget> conversion_budget_;
  std::unique_ptr<ConversionPool> pool_;
  std::unique_ptr<HttpApi> api_;
  std::unique_ptr<ServingContext> serving_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stop_requested_ = false;
  std::unique_ptr<Io> io_;  // its connections use the members above; see ~Daemon
};

}  // namespace zorv_mivo::daemon
