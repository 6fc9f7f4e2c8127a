#include "daemon/http_api.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/constants.hpp"
#include "daemon/base64.hpp"

namespace zorv_mivo::daemon {
namespace {

// With the charset named, the HTTP library leaves replies uncompressed: on
// loopback, compressing megabytes of data URLs (brotli for a web view) costs
// far more time than it saves.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

std::string missing_session_text() { return "missing or wrong " + std::string(SESSION_HEADER) + " header"; }

// Holds one conversion slot for as long as it lives.
class SlotGuard {
 public:
  explicit SlotGuard(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotGuard() { slots_.release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  std::counting_semaphore<>& slots_;
};

void send_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), JSON_TYPE);
}

void send_error(httplib::Response& res, int status, std::string_view message) {
  send_json(res, status, nlohmann::json{{"error", message}}.dump());
}

// Texts for failures that the HTTP layer detects before any handler runs.
std::string_view default_error_text(int status) {
  switch (status) {
    case 400: return "malformed HTTP request";
    case 404: return "no such endpoint";
    case 405: return "method not allowed";
    case 413: return "request body is larger than 64 MiB";
    case 414: return "request URI is too long";
    default: return "request failed";
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

bool origin_admitted(const httplib::Request& req) {
  return !req.has_header("Origin") || req.get_header_value("Origin") == APP_ORIGIN;
}

// An empty body or any JSON value; anything else is a malformed request.
bool empty_or_json(const std::string& body) {
  return body.find_first_not_of(" \t\r\n") == std::string::npos || nlohmann::json::accept(body);
}

std::string data_url(std::string_view media_type, std::string_view bytes) {
  return "data:" + std::string(media_type) + ";base64," + base64_encode(bytes);
}

// The Job record, written by hand around the large data URLs to avoid copying them through a JSON tree.
std::string job_json(const std::string& id, const std::string& filename, std::string_view png, const Conversion& c) {
  std::string out;
  const auto source = data_url("image/png", png);
  const auto svg = data_url("image/svg+xml", c.svg);
  const auto pdf = data_url("application/pdf", c.pdf);
  out.reserve(source.size() + svg.size() + pdf.size() + filename.size() * 2 + 256);
  out += R"({"ok":true,"job_id":)";
  out += nlohmann::json(id).dump();
  out += R"(,"filename":)";
  out += nlohmann::json(filename).dump();
  out += R"(,"source_data_url":")" + source;
  out += R"(","exact_match":{"passed":)";
  out += c.passed ? "true" : "false";
  out += R"(},"artifacts":{"svg_data_url":")" + svg;
  out += R"(","pdf_data_url":")" + pdf;
  out += R"("}})";
  return out;
}

}  // namespace

struct HttpApi::Route {
  std::string_view path;
  std::string_view method;
  bool needs_session;
  void (HttpApi::*handler)(const httplib::Request&, httplib::Response&);
};

HttpApi::HttpApi(ApiSettings settings, Converter converter, JobStore& jobs)
    : settings_(std::move(settings)),
      converter_(std::move(converter)),
      jobs_(jobs),
      conversion_slots_(std::max<std::ptrdiff_t>(1, settings_.max_conversions)) {}

bool HttpApi::host_allowed(std::string_view host) const {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(settings_.port)) return false;
  const auto name = host.substr(0, colon);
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
  return same_length && equal && !token.empty();
}

void HttpApi::install(httplib::Server& server) {
  server.set_payload_max_length(MAX_BODY_BYTES);
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // DNS rebinding: a foreign name resolving to 127.0.0.1 still sends its own Host.
    if (!host_allowed(req.get_header_value("Host"))) {
      send_error(res, 421, "this daemon answers only to a loopback Host with its port");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_admitted(req)) {
      send_error(res, 403, "cross-origin requests are admitted only from " + std::string(APP_ORIGIN));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      res.set_header("Access-Control-Allow-Origin", std::string(APP_ORIGIN));
      res.set_header("Vary", "Origin");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) send_error(res, res.status, default_error_text(res.status));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string text = "internal error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += std::string(": ") + e.what();
    } catch (...) {
    }
    send_error(res, 500, text);
  });
}

void HttpApi::dispatch(const httplib::Request& req, httplib::Response& res) {
  static constexpr std::array<Route, 5> ROUTES{{
      {"/health", "GET", false, nullptr},
      {"/v1/status", "GET", true, &HttpApi::status},
      {"/v1/vectorize", "POST", true, &HttpApi::vectorize},
      {"/v1/jobs/latest", "GET", true, &HttpApi::latest},
      {"/v1/ui/heartbeat", "POST", true, &HttpApi::heartbeat},
  }};
  const auto route = std::find_if(ROUTES.begin(), ROUTES.end(), [&](const Route& r) { return r.path == req.path; });
  if (route == ROUTES.end()) return send_error(res, 404, "no such endpoint");
  if (req.method == "OPTIONS") {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", std::string(route->method) + ", OPTIONS");
    res.set_header("Access-Control-Allow-Headers", std::string(SESSION_HEADER) + ", Content-Type, Accept");
    res.set_header("Access-Control-Max-Age", "600");
    if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
      res.set_header("Access-Control-Allow-Private-Network", "true");
    }
    return;
  }
  const bool method_ok = req.method == route->method || (req.method == "HEAD" && route->method == "GET");
  if (!method_ok) {
    res.set_header("Allow", std::string(route->method) + ", OPTIONS");
    return send_error(res, 405, "method " + req.method + " is not allowed here");
  }
  if (route->needs_session && !token_matches(req.get_header_value(std::string(SESSION_HEADER)))) {
    return send_error(res, 401, missing_session_text());
  }
  if (route->handler == nullptr) {
    return send_json(res, 200, nlohmann::ordered_json{{"ok", true}, {"product", PRODUCT_ID}, {"desktop_protocol", DESKTOP_PROTOCOL}}.dump());
  }
  (this->*route->handler)(req, res);
}

void HttpApi::status(const httplib::Request&, httplib::Response& res) { res.status = 204; }

void HttpApi::vectorize(const httplib::Request& req, httplib::Response& res) {
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return send_error(res, 400, "the request body is not valid JSON");
  if (!body.is_object() || !body.contains("png_base64") || !body["png_base64"].is_string() ||
      !body.contains("filename") || !body["filename"].is_string()) {
    return send_error(res, 400, "png_base64 and filename are required text fields");
  }
  const auto png = base64_decode(body["png_base64"].get_ref<const std::string&>());
  if (!png) return send_error(res, 400, "png_base64 is not valid base64");
  auto conversion = [&] {
    SlotGuard slot(conversion_slots_);
    return converter_(*png);
  }();
  if (!conversion) return send_error(res, conversion.error().status, conversion.error().message);
  const auto id = jobs_.next_id();
  auto json = std::make_shared<const std::string>(
      job_json(id, body["filename"].get_ref<const std::string&>(), *png, *conversion));
  jobs_.add({id, json});
  send_json(res, 200, *json);
}

void HttpApi::latest(const httplib::Request& req, httplib::Response& res) {
  const auto job = jobs_.latest_after(req.get_param_value("after"));
  send_json(res, 200, job ? R"({"job":)" + *job + "}" : std::string(R"({"job":null})"));
}

void HttpApi::heartbeat(const httplib::Request& req, httplib::Response& res) {
  if (!empty_or_json(req.body)) return send_error(res, 400, "the request body is not valid JSON");
  send_json(res, 200, R"({"ok":true})");
}

}  // namespace zorv_mivo::daemon
