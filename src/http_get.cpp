/*
 * Performs a plain-http HTTP/1.1 GET with curl. It follows redirects itself, one fresh transfer
 * per hop, and every hop shares a single deadline. Three callbacks fill a Hop during the transfer.
 * on_header records the final status and Location, and stops the transfer when the body is not
 * wanted. on_body caps the body at MAX_BODY_BYTES. on_connected aborts any connection opened after
 * the deadline. http_get turns the last hop into a transport failure, a status failure, or a reply
 * whose body is made valid UTF-8.
 */
#include "launcher/http_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/utf8.hpp"

namespace zorv_mivo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The function-local static runs curl's global setup once, on the first call, and its cleanup at
// program exit.
void ensure_curl_global() {
  struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~Global() { curl_global_cleanup(); }
  };
  static Global global;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// 304 is not in this set, so a 304 reply is treated as final.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Compares byte by byte, folding ASCII case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The value without blanks and the line end around it; a value of blanks
// alone is empty.
std::string_view trim_header_value(std::string_view value) {
  constexpr std::string_view BLANKS = " \t\r\n";
  const auto first = value.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  // For " x \r\n", first is 1 and the last non-blank is also 1, so the length is 1 and the result
  // is "x".
  return value.substr(first, value.find_last_not_of(BLANKS) - first + 1);
}

// One request line and its reply; a redirect starts a new hop.
struct Hop {
  CURL* easy = nullptr;
  Clock::time_point deadline;
  bool read_body = true;
  bool connected = false;
  bool late_connection = false;  // opened only after the deadline
  bool timed_out = false;        // deadline passed while connected
  bool head_done = false;
  long status = 0;
  std::optional<std::string> location;  // of the head being received
  std::string body;
  CURLcode result = CURLE_OK;
  std::string error;  // curl's description when the transfer failed
};

// A redirect that carries a Location is followed, so its body is skipped. A redirect without a
// Location, or any status up to 399, is read as final.
bool wants_body(const Hop& hop) {
  return hop.read_body && hop.status < 400 && !(is_redirect(hop.status) && hop.location);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  if (hop.head_done) return line.size();  // trailers
  // Each status line starts a new head, so a Location seen in an interim head, such as a 100
  // reply, is forgotten.
  if (line.starts_with("HTTP/")) {
    hop.location.reset();
    return line.size();
  }
  if (line != "\r\n" && line != "\n") {
    if (starts_with_ignoring_case(line, "location:")) {
      // 9 is the length of "location:". A value that is blank after trimming leaves no location.
      const auto value = trim_header_value(line.substr(9));
      if (!value.empty()) hop.location = std::string(value);
    }
    return line.size();
  }
  long status = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
  // The head is marked done only at the blank line that ends a head with status 200 or higher.
  if (status < 200) return line.size();  // interim reply; the final head follows
  hop.head_done = true;
  hop.status = status;
  // Returning short stops the transfer: the body of a reply we will not read
  // is released instead of waited for.
  return wants_body(hop) ? line.size() : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  // Returning 0 makes curl abort with a write error. head_done is already set by then, so http_get
  // still returns the status, but with no body.
  if (hop.body.size() + length > MAX_BODY_BYTES) return 0;
  hop.body.append(data, length);
  return length;
}

int on_connected(void* user, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  hop.connected = true;
  // curl calls this after connecting and before sending the request, so a connection that arrives
  // too late never carries the request.
  if (Clock::now() < hop.deadline) return CURL_PREREQFUNC_OK;
  hop.late_connection = true;
  return CURL_PREREQFUNC_ABORT;
}

// `hop` and `error_buffer` are handed to curl by pointer, so both must outlive the transfer. The
// connection is never reused, and only http URLs are allowed.
void configure(CURL* easy, const std::string& url, curl_slist* headers, Hop& hop, char* error_buffer) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // also ignores the proxy environment variables
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds(CONNECT_LIMIT).count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "zorv-mivo");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
}

// Drives the transfer with our own deadline: curl's overall timeout would
// also cut the connect phase, which has its own, longer limit.
void drive(CURLM* multi, Hop& hop) {
  curl_multi_add_handle(multi, hop.easy);
  for (int running = 1;;) {
    // The loop ends when perform fails or the transfer has finished.
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    const auto now = Clock::now();
    // A hop that is still connecting past the deadline keeps going until curl's connect limit
    // fires.
    if (now >= hop.deadline && hop.connected) {
      hop.timed_out = true;
      break;
    }
    // Past the deadline only the connect limit is left to wait for.
    const auto wait = now < hop.deadline ? std::chrono::ceil<milliseconds>(hop.deadline - now) : milliseconds(1000);
    // Sleeps until there is socket activity or the wait runs out, never for more than one second.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min(wait, milliseconds(1000)).count()), nullptr);
  }
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    // Picks up the transfer's final code, if it finished.
    if (message->msg == CURLMSG_DONE) hop.result = message->data.result;
  }
  // The hop's own deadline overrides whatever code curl reported.
  if (hop.timed_out) hop.result = CURLE_OPERATION_TIMEDOUT;
  // The easy handle is detached here, before perform_hop cleans it up.
  curl_multi_remove_handle(multi, hop.easy);
}

std::string header_line(const HttpHeader& header) {
  // "Name;" is how curl sends a header with an empty value.
  return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

// Each hop gets a new easy handle and a new multi handle, both freed on return.
Hop perform_hop(const std::string& url, const GetRequest& request, Clock::time_point deadline) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  Hop hop;
  hop.deadline = deadline;
  hop.read_body = request.read_body;
  if (!easy || !multi) {
    hop.result = CURLE_OUT_OF_MEMORY;
    return hop;
  }
  hop.easy = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // At most one extra request header is sent.
  if (request.header) headers.reset(curl_slist_append(nullptr, header_line(*request.header).c_str()));
  char error_buffer[CURL_ERROR_SIZE] = {};
  configure(easy.get(), url, headers.get(), hop, error_buffer);
  drive(multi.get(), hop);
  // curl's detailed message is preferred; the generic text for the result code is used when the
  // buffer stayed empty.
  hop.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(hop.result);
  hop.easy = nullptr;  // released with `easy` below
  return hop;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

// `first_hop`: a failed connection after a redirect is no sign that nobody
// answers, since the request's own address did.
HttpTransportFailure transport_failure(const Hop& hop, bool first_hop) {
  // Either way the shared deadline was crossed, whatever code curl reported.
  if (hop.late_connection || hop.timed_out) return {TransportKind::deadline, "deadline passed"};
  // Without curl's overall timeout, a time-out can only be the connect limit.
  const bool not_connected =
      hop.result == CURLE_COULDNT_CONNECT || (hop.result == CURLE_OPERATION_TIMEDOUT && !hop.connected);
  // For example, a refused connection on a redirect target is reported as other, not
  // failed_connection.
  return {not_connected && first_hop ? TransportKind::failed_connection : TransportKind::other, hop.error};
}

}  // namespace

// Accepts only tab and printable ASCII. CR, LF and bytes of 0x80 or above are rejected whether
// char is signed or not.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

GetOutcome http_get(const GetRequest& request) {
  if (request.header && !is_valid_header_value(request.header->value)) {
    return HttpTransportFailure{TransportKind::invalid_header,
                                "header value holds a character other than tab or 0x20-0x7E"};
  }
  ensure_curl_global();
  // The deadline is fixed once here, so later hops get only what earlier hops left of it.
  const auto deadline = Clock::now() + request.deadline;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    const Hop hop = perform_hop(url, request, deadline);
    // Without a final head there is no status to act on, and only the first hop may count as
    // nobody answering.
    if (!hop.head_done) return transport_failure(hop, redirects == 0);
    if (is_redirect(hop.status) && hop.location) {
      // The check runs before following, so at most MAX_REDIRECTS redirects are followed. A
      // redirect received at hop MAX_REDIRECTS + 1 fails.
      if (redirects == MAX_REDIRECTS)
        return HttpTransportFailure{TransportKind::too_many_redirects, "too many redirects"};
      auto next = resolve_location(url, *hop.location);
      if (!next) return HttpTransportFailure{TransportKind::other, "unusable Location: " + *hop.location};
      url = std::move(*next);
      continue;
    }
    // A final status of 400 or more gives a status failure and no body.
    if (hop.status >= 400) return HttpStatusFailure{hop.status};
    HttpReply reply{hop.status, std::nullopt};
    // The body is kept only when it was wanted and the transfer finished cleanly. An oversized or
    // cut-off body leaves the reply without one.
    if (request.read_body && hop.result == CURLE_OK) reply.body = to_valid_utf8(hop.body);
    return reply;
  }
}

}  // namespace zorv_mivo
