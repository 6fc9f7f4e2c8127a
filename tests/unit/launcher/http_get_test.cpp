/*
 * Exercises http_get against loopback test servers and checks which alternative of its result it
 * returns: HttpTransportFailure with a TransportKind, HttpStatusFailure carrying the final status,
 * or HttpReply with status and body. Each request is a GetRequest built from a URL and an optional
 * single header, and some tests also set a time budget or clear read_body. RawServer answers with
 * fixed bytes or with a handler's result, and its second argument matches the close_after_reply
 * field used in probe_test. RefusingPort gives a URL where every connection is refused.
 */
#include "launcher/http_get.hpp"
#include "zorv_test/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zorv_mivo {
namespace {

using namespace std::chrono_literals;
using zorv_test::RawServer;
using zorv_test::RefusingPort;

// Builds a full response head plus body with a matching Content-Length, e.g. reply("200 OK", "",
// "{}") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"; any extra headers must carry their
// own trailing CRLF because Content-Length is appended straight after them.
std::string reply(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Three ways of not getting a reply must land on three different kinds: refused at the first hop,
// out of time, and a failure after some server had already answered.
TEST(HttpGet, ConnectionFailuresAreToldApart) {
  RefusingPort refusing;
  auto outcome = http_get({refusing.base_url() + "/x", std::nullopt});
  ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(outcome));
  EXPECT_EQ(std::get<HttpTransportFailure>(outcome).kind, TransportKind::failed_connection);

  // With the deadline already past when the connection opens, the request
  // fails, but not as a failed connection.
  RawServer live(reply("200 OK", "", "{}"), true);
  // The third field is 0ms while the server would answer 200 at once, so the deadline kind can
  // only come from the exhausted budget.
  GetRequest late{live.base_url() + "/x", std::nullopt, 0ms};
  outcome = http_get(late);
  ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(outcome));
  EXPECT_EQ(std::get<HttpTransportFailure>(outcome).kind, TransportKind::deadline);

  // A redirect to a port where nothing listens: something did answer first.
  RawServer redirecting(reply("302 Found", "Location: " + refusing.base_url() + "/y\r\n", ""), true);
  // The redirect itself connects, so the refusal on the second hop is reported as other and not as
  // failed_connection.
  outcome = http_get({redirecting.base_url() + "/x", std::nullopt});
  ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(outcome));
  EXPECT_EQ(std::get<HttpTransportFailure>(outcome).kind, TransportKind::other);
}

// The handler counts every request that reaches the server, so a count of zero proves each bad
// header was refused before any connection.
TEST(HttpGet, HeaderValueOutsideTabAndPrintableAsciiIsRefusedBeforeSending) {
  std::atomic<int> requests{0};
  RawServer server([&](const std::string&) {
    ++requests;
    return reply("204 No Content", "", "");
  });
  // Each value holds a line feed, a carriage return, a control byte, the DEL byte or bytes above
  // 0x7F.
  for (const char* value : {"a\nb", "a\rb", "\x01", "\x7F", "caf\xC3\xA9"}) {
    const auto outcome = http_get({server.base_url() + "/x", HttpHeader{"X-Test", value}});
    ASSERT_TRUE(std::holds_alternative<HttpTransportFailure>(outcome)) << testing::PrintToString(value);
    EXPECT_EQ(std::get<HttpTransportFailure>(outcome).kind, TransportKind::invalid_header);
  }
  EXPECT_EQ(requests, 0);
  // Tab, space and printable punctuation pass, and this request is the first to reach the server.
  const auto outcome = http_get({server.base_url() + "/x", HttpHeader{"X-Test", "tab\there ~!"}});
  EXPECT_TRUE(std::holds_alternative<HttpReply>(outcome));
  EXPECT_EQ(requests, 1);
}

// Only a status of 400 or above counts as a failure; 3xx replies that are not followed stay
// ordinary replies.
TEST(HttpGet, RepliesAreSortedByFinalStatus) {
  struct Case {
    const char* label;
    std::string raw;
    long status;
    bool failure;
  };
  const Case cases[] = {
      {"200", reply("200 OK", "", "x"), 200, false},
      {"300 with Location is not followed", reply("300 Multiple Choices", "Location: /elsewhere\r\n", "x"), 300, false},
      {"304 with Location is not followed", "HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\n\r\n", 304, false},
      {"302 with an empty Location is final", reply("302 Found", "Location:\r\n", "x"), 302, false},
      {"302 with a blanks-only Location is final", reply("302 Found", "Location:  \t \r\n", "x"), 302, false},
      {"399", reply("399 Odd", "", "x"), 399, false},
      {"400", reply("400 Bad Request", "", "x"), 400, true},
      {"599", reply("599 Odd", "", "x"), 599, true},
  };
  // Each case gets a fresh server that closes after its single reply.
  for (const auto& c : cases) {
    RawServer server(c.raw, true);
    const auto outcome = http_get({server.base_url() + "/x", std::nullopt});
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<HttpStatusFailure>(outcome)) << c.label;
      EXPECT_EQ(std::get<HttpStatusFailure>(outcome).status, c.status) << c.label;
    } else {
      ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome)) << c.label;
      EXPECT_EQ(std::get<HttpReply>(outcome).status, c.status) << c.label;
    }
  }
}

// The body holds a lone 0xFF byte and a three-byte sequence cut short at its end; each must become
// the same three-byte sequence in the decoded text.
TEST(HttpGet, BodyIsValidUtf8Text) {
  RawServer server(reply("200 OK", "",
                         "a\xFF"
                         "b\xE2\x82"),
                   true);
  const auto outcome = http_get({server.base_url() + "/x", std::nullopt});
  ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome));
  EXPECT_EQ(std::get<HttpReply>(outcome).body,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(HttpGet, UnwantedBodyIsReleasedUnread) {
  // The head promises a body that never comes; not waiting for it is the
  // only way these end with the reply rather than a body failure.
  const std::string stalled = "Content-Length: 50\r\n\r\npartial";
  // The server sends a head promising 50 bytes, sends only 7, and keeps the connection open.
  RawServer ok("HTTP/1.1 200 OK\r\n" + stalled, false);
  GetRequest head_only{ok.base_url() + "/x", std::nullopt};
  // With read_body off the reply keeps its status but has no body at all rather than an empty one.
  head_only.read_body = false;
  auto outcome = http_get(head_only);
  ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome));
  EXPECT_EQ(std::get<HttpReply>(outcome).status, 200);
  EXPECT_EQ(std::get<HttpReply>(outcome).body, std::nullopt);

  // A failing status also skips the body, so the 503 comes back without waiting for the missing
  // bytes.
  RawServer unavailable("HTTP/1.1 503 Service Unavailable\r\n" + stalled, false);
  outcome = http_get({unavailable.base_url() + "/x", std::nullopt});
  ASSERT_TRUE(std::holds_alternative<HttpStatusFailure>(outcome));
  EXPECT_EQ(std::get<HttpStatusFailure>(outcome).status, 503);
}

}  // namespace
}  // namespace zorv_mivo
