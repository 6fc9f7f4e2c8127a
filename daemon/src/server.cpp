#include "daemon/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <thread>
#include <vector>

#include "daemon/conversion_pool.hpp"
#include "daemon/http_api.hpp"
#include "daemon/job_store.hpp"
#include "daemon/memory_budget.hpp"
#include "daemon/random_hex.hpp"
#include "daemon/token_file.hpp"
#include "http_session.hpp"

namespace zorv_mivo::daemon {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// How often the token keeper looks at the file besides watching the home.
constexpr std::chrono::milliseconds TOKEN_CHECK_PERIOD{500};
}  // namespace

struct Daemon::Io {
  net::io_context context;
  tcp::acceptor acceptor{context};
  net::steady_timer retry{context};  // after a failed accept (out of descriptors)
  std::vector<std::thread> threads;

  void accept(ServingContext& serving) {
    acceptor.async_accept(net::make_strand(context),
                          [this, &serving](boost::system::error_code ec, tcp::socket socket) {
                            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
                            if (ec) {
                              retry.expires_after(std::chrono::milliseconds(50));
                              retry.async_wait([this, &serving](boost::system::error_code) {
                                if (acceptor.is_open()) accept(serving);
                              });
                              return;
                            }
                            boost::system::error_code ignored;
                            socket.set_option(tcp::no_delay(true), ignored);  // replies go out as head and body writes
                            serve_connection(std::move(socket), serving);
                            accept(serving);
                          });
  }
};

Daemon::Daemon() : io_(std::make_unique<Io>()) {}

// The pool's jobs hold their connections and answer through the I/O
// context: the pool is joined while the context still exists, and the
// context's handlers (and with them the connections) go while the serving
// state they use still exists.
Daemon::~Daemon() {
  pool_.reset();
  io_.reset();
}

Outcome<std::unique_ptr<Daemon>, StartError> Daemon::open(const DaemonConfig& config) {
  if (config.stub) return open(config, stub_engine(config.stub_gate));
  if (config.limits.workers.program.empty()) return open(config, Engine{});
  return open(config, Engine{}, config.limits.workers);
}

Outcome<std::unique_ptr<Daemon>, StartError> Daemon::open(const DaemonConfig& config, Engine engine) {
  return open(config, std::move(engine), std::nullopt);
}

Outcome<std::unique_ptr<Daemon>, StartError> Daemon::open(const DaemonConfig& config, Engine engine,
                                                          std::optional<WorkerSettings> workers) {
  std::unique_ptr<Daemon> daemon(new Daemon());
  const auto& [host, port] = config.listen;
  // No SO_REUSEPORT: a second daemon must not bind the same port and
  // receive half the connections with another token.
  boost::system::error_code ec;
  auto& acceptor = daemon->io_->acceptor;
  const tcp::endpoint endpoint(net::ip::make_address(host, ec), port);
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return zorv::unexpected(
        StartError{1, "cannot listen on " + host + ":" + std::to_string(port) + " (" + ec.message() + ")"});
  }
  daemon->port_ = acceptor.local_endpoint().port();
  auto token = ensure_session_token(config.home);
  if (!token) return zorv::unexpected(token.error());
  daemon->token_ = token->value;
  daemon->token_keeper_ = std::make_unique<TokenKeeper>(config.home, *std::move(token), TOKEN_CHECK_PERIOD);
  daemon->limits_ = config.limits;
  const auto& limits = daemon->limits_;
  daemon->jobs_ = std::make_unique<JobStore>(random_hex(4).value_or("job"));
  daemon->conversion_budget_ = MemoryBudget::create(limits.conversion_budget);
  daemon->pool_ = std::make_unique<ConversionPool>(
      std::move(engine), *daemon->jobs_, daemon->conversion_budget_,
      PoolSettings{limits.conversion_threads, limits.max_rectangles, std::move(workers)});
  daemon->api_ = std::make_unique<HttpApi>(ApiSettings{daemon->token_, daemon->port_, host, limits}, *daemon->jobs_);
  daemon->serving_.reset(
      new ServingContext{limits, *daemon->api_, *daemon->pool_, MemoryBudget::create(limits.upload_budget)});
  return daemon;
}

bool Daemon::run() {
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) return true;
  }
  io_->accept(*serving_);
  for (unsigned i = 0; i < std::max(1u, limits_.io_threads); ++i) {
    io_->threads.emplace_back([this] { io_->context.run(); });
  }
  {
    std::unique_lock lock(mutex_);
    stop_signal_.wait(lock, [this] { return stop_requested_; });
  }
  // Stop accepting; queued conversions get a 503, running ones the grace,
  // and the replies of both the rest of it to reach their clients.
  net::post(io_->context, [this] {
    boost::system::error_code ignored;
    io_->acceptor.close(ignored);
    io_->retry.cancel();
  });
  const auto deadline = std::chrono::steady_clock::now() + limits_.shutdown_grace;
  pool_->shut_down(limits_.shutdown_grace);
  while (serving_->answering > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  io_->context.stop();
  for (auto& t : io_->threads) t.join();
  io_->threads.clear();
  // Conversions still running are not answered: their clients see the close.
  serving_->connections.close_all();
  return true;
}

std::size_t Daemon::open_connections() const { return serving_->connections.size(); }

void Daemon::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  stop_signal_.notify_all();
}

}  // namespace zorv_mivo::daemon
