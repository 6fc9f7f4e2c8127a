#pragma once
// An in-process daemon serving on a free loopback port, its home a temporary
// directory; stopped and joined when the fixture ends.
#include <httplib.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "daemon/server.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo::daemon::testing {

class RunningDaemon {
 public:
  explicit RunningDaemon(bool stub = false, Limits limits = {}, std::optional<Engine> engine = std::nullopt) {
    // Made before the braces: a throwing call inside them makes GCC 12 at -O3
    // warn that the config's strings may be used uninitialized.
    std::string home = home_.path().string();
    const DaemonConfig config{{"127.0.0.1", 0}, std::move(home), stub, limits};
    auto opened = engine ? Daemon::open(config, *engine) : Daemon::open(config);
    if (!opened) throw std::runtime_error(opened.error().message);
    daemon_ = std::move(*opened);
    serving_ = std::async(std::launch::async, [this] { return daemon_->run(); });
  }
  ~RunningDaemon() {
    daemon_->stop();
    serving_.wait();
  }
  RunningDaemon(const RunningDaemon&) = delete;
  RunningDaemon& operator=(const RunningDaemon&) = delete;

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", daemon_->port());
    c.set_read_timeout(30);
    return c;
  }
  httplib::Headers session() const { return {{"X-Mivo-Gui-Session", daemon_->token()}}; }
  const std::string& token() const { return daemon_->token(); }
  std::uint16_t port() const { return daemon_->port(); }
  std::size_t open_connections() const { return daemon_->open_connections(); }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  zorv_test::TempDir home_;
  std::unique_ptr<Daemon> daemon_;
  std::future<bool> serving_;
};

}  // namespace zorv_mivo::daemon::testing
