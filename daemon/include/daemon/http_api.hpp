#pragma once
// The daemon's HTTP interface: routes, session check, CORS, Host check, error replies.
#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

#include "daemon/engine.hpp"
#include "daemon/job_store.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zorv_mivo::daemon {

inline constexpr std::size_t MAX_BODY_BYTES = 64u << 20;

struct ApiSettings {
  std::string token;          // the session token every protected route demands
  std::uint16_t port = 0;     // the listening port, part of every accepted Host
  std::string bind_host;      // the listening address, also accepted as Host
  unsigned max_conversions = 1;  // conversions allowed to run at the same time
};

class HttpApi {
 public:
  HttpApi(ApiSettings settings, Converter converter, JobStore& jobs);

  // Registers every handler on `server` and sets its body limit.
  void install(httplib::Server& server);

  // Whether a Host header names this daemon: a loopback name with the listening port.
  bool host_allowed(std::string_view host) const;
  bool token_matches(std::string_view candidate) const;

 private:
  struct Route;
  void dispatch(const httplib::Request& req, httplib::Response& res);
  void status(const httplib::Request& req, httplib::Response& res);
  void vectorize(const httplib::Request& req, httplib::Response& res);
  void latest(const httplib::Request& req, httplib::Response& res);
  void heartbeat(const httplib::Request& req, httplib::Response& res);

  const ApiSettings settings_;
  const Converter converter_;
  JobStore& jobs_;
  std::counting_semaphore<> conversion_slots_;
};

}  // namespace zorv_mivo::daemon
