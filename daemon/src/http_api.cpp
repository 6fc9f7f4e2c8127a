/*
 * Decides how the daemon answers each HTTP request. `refuse` screens a parsed head before any body
 * is read: duplicate headers, Host and Origin, route and method, session token, encoding and body
 * framing. `handle` then turns an admitted request into a JSON reply or, for the upload endpoint,
 * an `Upload` that carries the body on. `decorate` adds the CORS headers to whatever reply goes
 * out. Routes live in one static table that `refuse` consults, and port, bind host, token and
 * limits come from the `ApiSettings` given at construction.
 */
#include "daemon/http_api.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/constants.hpp"

namespace zorv_mivo::daemon {
namespace {

namespace http = boost::beast::http;
using boost::beast::iequals;

std::string missing_session_text() { return "missing or wrong " + std::string(SESSION_HEADER) + " header"; }

// Returns the first field with that name, or an empty view when none exists, so an empty header
// and a missing one look alike here; `has_header` tells them apart.
std::string_view header(const RequestHead& head, std::string_view name) {
  const auto it = head.find(boost::beast::string_view(name.data(), name.size()));
  return it == head.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

bool has_header(const RequestHead& head, std::string_view name) {
  return head.find(boost::beast::string_view(name.data(), name.size())) != head.end();
}

// Drops the query, so "/v1/vectorize?x=1" routes as "/v1/vectorize".
std::string_view target_path(const RequestHead& head) {
  const std::string_view target(head.target().data(), head.target().size());
  return target.substr(0, target.find('?'));
}

// Gives -1 for any character that is not a hex digit, which the decoder uses to keep a bad escape
// literal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A query parameter's value, %XX and "+" decoded; empty when absent.
std::string query_value(const RequestHead& head, std::string_view key) {
  const std::string_view target(head.target().data(), head.target().size());
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // Keys are compared undecoded, and a pair without "=" matches with an empty value; only the
    // first matching pair is returned.
    if (pair.substr(0, eq) != key) continue;
    const auto raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A "%" not followed by two hex digits is copied as it stands, so "a%2Bb+c%zz" decodes to
      // "a+b c%zz".
      if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
        value += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
        i += 2;
      } else {
        value += raw[i] == '+' ? ' ' : raw[i];
      }
    }
    return value;
  }
  return {};
}

// An empty body or any JSON value; anything else is a malformed request.
bool empty_or_json(const std::string& body) {
  // A body of spaces, tabs and line breaks alone counts as empty.
  return body.find_first_not_of(" \t\r\n") == std::string::npos || nlohmann::json::accept(body);
}

std::string size_text(std::size_t bytes) {
  // An exact multiple of MiB reads as "8 MiB"; 8388609 reads as "8388609 bytes".
  return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

Reply Reply::json(unsigned status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.text = std::move(text);
  reply.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  return reply;
}

Reply Reply::error(unsigned status, std::string_view message) {
  return json(status, nlohmann::json{{"error", message}}.dump());
}

// The reply's body is a view into memory that `owner` keeps alive for as long as the reply holds
// it.
Reply Reply::shared(std::shared_ptr<const void> owner, std::string_view body) {
  Reply reply = json(200, {});
  reply.owner = std::move(owner);
  reply.body = body;
  return reply;
}

struct HttpApi::Route {
  std::string_view path;
  http::verb method;
  bool needs_session;
};

namespace {
constexpr std::string_view VECTORIZE = "/v1/vectorize";
}

const HttpApi::Route* HttpApi::find_route(std::string_view path) {
  static constexpr std::array<Route, 5> ROUTES{{
      {"/health", http::verb::get, false},
      {"/v1/status", http::verb::get, true},
      {VECTORIZE, http::verb::post, true},
      {"/v1/jobs/latest", http::verb::get, true},
      {"/v1/ui/heartbeat", http::verb::post, true},
  }};
  // Exact, case-sensitive path match; an unknown path yields nullptr, which `refuse` turns into
  // 404.
  const auto route = std::find_if(ROUTES.begin(), ROUTES.end(), [&](const Route& r) { return r.path == path; });
  return route == ROUTES.end() ? nullptr : &*route;
}

HttpApi::HttpApi(ApiSettings settings, JobStore& jobs) : settings_(std::move(settings)), jobs_(jobs) {}

bool HttpApi::host_allowed(std::string_view host) const {
  // The port after the last colon must equal ours, so a Host without a port is refused, and
  // "[::1]:8080" splits at the port's colon.
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(settings_.port)) return false;
  const auto name = host.substr(0, colon);
  // An IPv6 bind host appears bracketed in a Host header, so it is compared as "[" + bind_host +
  // "]".
  const bool bracketed_bind = settings_.bind_host.find(':') != std::string::npos;
  const auto bind_name = bracketed_bind ? "[" + settings_.bind_host + "]" : settings_.bind_host;
  return iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]" || iequals(name, bind_name);
}

bool HttpApi::token_matches(std::string_view candidate) const {
  const auto& token = settings_.token;
  // Same-length inputs are compared in constant time; a length mismatch
  // still walks the whole token so timing tells nothing about its content.
  const bool same_length = candidate.size() == token.size();
  const char* other = same_length ? candidate.data() : token.data();
  const bool equal = CRYPTO_memcmp(token.data(), other, token.size()) == 0;
  // An empty token never matches, so with no token set every session route answers 401.
  return same_length && equal && !token.empty();
}

bool HttpApi::is_upload(const RequestHead& head) const { return target_path(head) == VECTORIZE; }

std::size_t HttpApi::body_limit(const RequestHead& head) const {
  return is_upload(head) ? settings_.limits.max_upload_bytes : settings_.limits.max_small_body_bytes;
}

std::optional<Reply> HttpApi::refuse(const RequestHead& head, std::optional<std::uint64_t> content_length,
                                     bool chunked) const {
  // These headers are judged by their first copy; a second one, which
  // another reader might take instead, is refused.
  for (const std::string_view name :
       {std::string_view("Host"), std::string_view("Origin"), SESSION_HEADER, std::string_view("Content-Encoding")}) {
    if (head.count(boost::beast::string_view(name.data(), name.size())) > 1) {
      auto reply = Reply::error(400, "the request has more than one " + std::string(name) + " header");
      reply.close = true;
      return reply;
    }
  }
  // Chunked framing under HTTP/1.0 leaves the body's end unclear, so the connection is closed
  // after the reply.
  if (chunked && head.version() < 11) {
    auto reply = Reply::error(400, "chunked transfer encoding needs HTTP/1.1");
    reply.close = true;
    return reply;
  }
  // DNS rebinding: a foreign name resolving to 127.0.0.1 still sends its own Host.
  if (!host_allowed(header(head, "Host"))) {
    // Host and Origin are checked before the route, so a foreign caller learns nothing about which
    // paths exist.
    return Reply::error(421, "this daemon answers only to a loopback Host with its port");
  }
  if (has_header(head, "Origin") && header(head, "Origin") != APP_ORIGIN) {
    return Reply::error(403, "cross-origin requests are admitted only from " + std::string(APP_ORIGIN));
  }
  const Route* route = find_route(target_path(head));
  if (route == nullptr) return Reply::error(404, "no such endpoint");
  const std::string allowed = std::string(http::to_string(route->method)) + ", OPTIONS";
  // A preflight is answered before the method and token checks, since browsers send it without the
  // session header.
  if (head.method() == http::verb::options) {
    Reply preflight;
    preflight.status = 204;
    preflight.headers = {{"Access-Control-Allow-Methods", allowed},
                         {"Access-Control-Allow-Headers", std::string(SESSION_HEADER) + ", Content-Type, Accept"},
                         {"Access-Control-Max-Age", "600"}};
    if (header(head, "Access-Control-Request-Private-Network") == "true") {
      preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    }
    return preflight;
  }
  // HEAD is accepted wherever GET is; the body is then left out when the response is built.
  const bool method_ok =
      head.method() == route->method || (head.method() == http::verb::head && route->method == http::verb::get);
  if (!method_ok) {
    auto reply = Reply::error(405, "method " + std::string(head.method_string()) + " is not allowed here");
    reply.headers.emplace_back("Allow", allowed);
    return reply;
  }
  if (route->needs_session && !token_matches(header(head, SESSION_HEADER))) {
    return Reply::error(401, missing_session_text());
  }
  if (const auto encoding = header(head, "Content-Encoding"); !encoding.empty() && !iequals(encoding, "identity")) {
    return Reply::error(415, "request bodies are accepted only without Content-Encoding");
  }
  // Only uploads must declare framing; other routes read no body without it.
  if (is_upload(head) && !content_length && !chunked) {
    return Reply::error(411, "a request body needs Content-Length or chunked transfer encoding");
  }
  // Only a declared length can be judged here; a chunked body is bounded as it is read, against
  // the same `body_limit`.
  if (const auto limit = body_limit(head); content_length && *content_length > limit) {
    return Reply::error(413, "request body is larger than " + size_text(limit));
  }
  return std::nullopt;
}

// Paths other than the four handled here fall through to `Upload`; after `refuse` has admitted the
// request, that leaves only the upload endpoint.
std::variant<Reply, Upload> HttpApi::handle(Request&& request) const {
  const auto path = target_path(request);
  if (path == "/health") {
    return Reply::json(
        200,
        nlohmann::ordered_json{{"ok", true}, {"product", PRODUCT_ID}, {"desktop_protocol", DESKTOP_PROTOCOL}}.dump());
  }
  if (path == "/v1/status") {
    Reply reply;
    reply.status = 204;
    return reply;
  }
  if (path == "/v1/jobs/latest") {
    // A missing "after" parameter reaches `latest_after` as an empty string; the reply's body
    // views `latest_reply` inside the job it keeps alive.
    if (auto job = jobs_.latest_after(query_value(request, "after"))) {
      const std::string_view text = job->latest_reply;
      return Reply::shared(std::move(job), text);
    }
    return Reply::json(200, R"({"job":null})");
  }
  if (path == "/v1/ui/heartbeat") {
    if (!empty_or_json(request.body())) return Reply::error(400, "the request body is not valid JSON");
    return Reply::json(200, R"({"ok":true})");
  }
  return Upload{std::move(request.body())};
}

void HttpApi::decorate(const RequestHead& head, Reply& reply) const {
  // Only the exact app origin gets CORS headers, and "Vary: Origin" keeps caches from reusing this
  // reply for other origins.
  if (header(head, "Origin") == APP_ORIGIN) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(APP_ORIGIN));
    reply.headers.emplace_back("Vary", "Origin");
  }
}

}  // namespace zorv_mivo::daemon
