#pragma once
// Blocking HTTP GET for the daemon probe: a fresh client per request, no
// proxy, a deadline on sending and receiving, bounded redirects.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zorv_mivo {

inline constexpr std::size_t MAX_BODY_BYTES = 10'485'760;
inline constexpr int MAX_REDIRECTS = 4;
inline constexpr std::chrono::seconds CONNECT_LIMIT{30};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct GetRequest {
  std::string url;
  std::optional<HttpHeader> header;
  // Deadline on sending and receiving, fixed when the request is issued.
  // Opening the connection is bounded by CONNECT_LIMIT instead.
  std::chrono::milliseconds deadline{1000};
  // false: the reply is released as soon as its head is known.
  bool read_body = true;
};

// A final status below 400. `body` is the whole body as valid UTF-8 text, or
// nothing when it was not asked for or could not be read (read error,
// deadline, larger than MAX_BODY_BYTES).
struct HttpReply {
  long status = 0;
  std::optional<std::string> body;
};

// A final status of 400 or above; the body is not read.
struct HttpStatusFailure {
  long status = 0;
};

enum class TransportKind {
  failed_connection,  // no TCP connection to the request's own URL could be opened
                      // (one to a redirect's target is `other`)
  invalid_header,     // refused before anything was sent
  deadline,           // the deadline passed before a complete reply head
  too_many_redirects,
  other,  // closed, reset, malformed reply, ...
};

// The request ended without a final reply status.
struct HttpTransportFailure {
  TransportKind kind = TransportKind::other;
  std::string detail;
};

using GetOutcome = std::variant<HttpReply, HttpStatusFailure, HttpTransportFailure>;

GetOutcome http_get(const GetRequest& request);

// Tab and 0x20 to 0x7E only.
bool is_valid_header_value(std::string_view value);

}  // namespace zorv_mivo
