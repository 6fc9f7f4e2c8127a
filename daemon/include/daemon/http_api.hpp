#pragma once
// The daemon's HTTP interface: routes, Host and Origin checks, session
// check, CORS and JSON error replies. Every refusal is decided from the
// request head, before any body is read.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/job_store.hpp"
#include "daemon/limits.hpp"

namespace zorv_mivo::daemon {

using RequestHead = boost::beast::http::request_header<>;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Reply {
  unsigned status = 200;
  std::string_view body;              // points into `owner` or `text`
  std::shared_ptr<const void> owner;  // keeps a shared body alive while it is sent
  std::string text;                   // a body of its own
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // end the connection after this reply

  static Reply json(unsigned status, std::string text);
  static Reply error(unsigned status, std::string_view message);
  static Reply shared(std::shared_ptr<const void> owner, std::string_view body);
};

// A request whose body, once read, goes to the conversion pool.
struct Upload {
  std::string body;
};

struct ApiSettings {
  std::string token;       // the session token every protected route demands
  std::uint16_t port = 0;  // the listening port, part of every accepted Host
  std::string bind_host;   // the listening address, also accepted as Host
  Limits limits;
};

class HttpApi {
 public:
  HttpApi(ApiSettings settings, JobStore& jobs);

  // The answer to a request judged from its head alone (wrong Host, Origin,
  // route, method, session, encoding or length), or nothing when its body
  // may be read. The reply still needs decorate().
  std::optional<Reply> refuse(const RequestHead& head, std::optional<std::uint64_t> content_length, bool chunked) const;
  // The largest body this request may have.
  std::size_t body_limit(const RequestHead& head) const;
  // Whether the body goes to the conversion pool (and the upload budget).
  bool is_upload(const RequestHead& head) const;
  // The answer to an admitted request, or its body as an upload.
  std::variant<Reply, Upload> handle(Request&& request) const;
  // CORS headers for the page's origin.
  void decorate(const RequestHead& head, Reply& reply) const;

  // Whether a Host header names this daemon: a loopback name with the listening port.
  bool host_allowed(std::string_view host) const;
  bool token_matches(std::string_view candidate) const;

 private:
  struct Route;
  static const Route* find_route(std::string_view path);

  const ApiSettings settings_;
  JobStore& jobs_;
};

}  // namespace zorv_mivo::daemon
