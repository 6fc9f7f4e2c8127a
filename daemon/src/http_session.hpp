#pragma once
// One client connection: reads each request head under a deadline, lets the
// API judge it before any body is read, reads an admitted body within its
// limit, and answers requests in the order they came (pipelining included).
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "connection_table.hpp"
#include "daemon/conversion_pool.hpp"
#include "daemon/http_api.hpp"
#include "daemon/limits.hpp"
#include "daemon/memory_budget.hpp"

namespace zorv_mivo::daemon {

struct ServingContext {
  Limits limits;
  const HttpApi& api;
  ConversionPool& pool;
  std::shared_ptr<MemoryBudget> uploads;  // bodies received and not yet decoded
  std::atomic<int> answering{0};          // connections with a conversion not yet answered
  ConnectionTable connections{};
};

// Serves `socket` until the client leaves, a deadline passes or the I/O
// context stops. When the connection cap is reached and no open connection
// is idle, the socket gets a 503 and is closed.
void serve_connection(boost::asio::ip::tcp::socket socket, ServingContext& context);

}  // namespace zorv_mivo::daemon
