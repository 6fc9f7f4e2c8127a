/*
 * Tests health_ok, which judges what answers at a base URL: it fetches /health, checks the JSON
 * identity in the body, and only for a matching identity calls /v1/status with the token read from
 * the gui-session file under MIVO_GUI_HOME. Each result is a ProbeOutcome compared by kind and,
 * for fatal outcomes, by one of the PROBE_* texts. expect_probe runs every scenario twice, without
 * and with retrying, because several failures read differently while waiting. FakeDaemon and
 * RecordingDaemon serve the routes over loopback, and the ProbeTest fixture gives every test its
 * own temporary home holding a padded token.
 */
#include "launcher/probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/http_get.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo {
namespace {

using zorv_test::LoopbackServer;
using zorv_test::RawServer;
using zorv_test::RefusingPort;
using zorv_test::ScopedEnv;
using zorv_test::TempDir;
using zorv_test::write_file;
using Kind = ProbeOutcome::Kind;

// The smallest body that counts as healthy; the identity cases below add members, white space or
// bytes around it.
const std::string IDENTITY = R"({"product":"zorv-mivo","desktop_protocol":1})";

// What a probe should give: the kind and, when fatal, the text.
struct Expect {
  Kind kind;
  // Left empty for healthy and absent, so those outcomes must carry no message.
  std::string_view message = {};
};
const Expect HEALTHY{Kind::healthy};
const Expect ABSENT{Kind::absent};
const Expect OCCUPIED{Kind::fatal, PROBE_OCCUPIED};
const Expect INVALID{Kind::fatal, PROBE_INVALID};
const Expect FOREIGN{Kind::fatal, PROBE_FOREIGN};
const Expect WORKSPACE{Kind::fatal, PROBE_WORKSPACE};

// Probes `base` not waiting and waiting; `when_waiting` defaults to `expected`.
void expect_probe(const std::string& base, const Expect& expected, const std::string& label,
                  std::optional<Expect> when_waiting = std::nullopt) {
  // The first pass is the single check and the second the waiting one, and the label of any
  // failure names the pass.
  for (bool retrying : {false, true}) {
    // when_waiting swaps the expectation only on the waiting pass, e.g. a closed listener is
    // OCCUPIED once and ABSENT while waiting.
    const Expect& want = retrying && when_waiting ? *when_waiting : expected;
    const auto outcome = health_ok(retrying, base);
    EXPECT_EQ(outcome.kind(), want.kind) << label << (retrying ? " (waiting)" : " (not waiting)");
    EXPECT_EQ(outcome.message(), want.message) << label << (retrying ? " (waiting)" : " (not waiting)");
  }
}

// Gives depth opening brackets then as many closing ones, e.g. nested(3) is "[[[]]]"; inside the
// identity object nested(126) reaches 127 levels.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// A daemon stand-in: /health answers as told; /v1/status answers
// `status_reply` and records the session header it was sent. Routes that
// `more_routes` adds come first and win over these.
class FakeDaemon {
 public:
  FakeDaemon(int health_status, std::string body, int status_reply = 204,
             const std::function<void(httplib::Server&)>& more_routes = {}) {
    if (more_routes) more_routes(server_.server());
    server_.server().Get("/health", [health_status, body](const httplib::Request&, httplib::Response& res) {
      res.status = health_status;
      res.set_content(body, "application/json");
    });
    // The handler runs on the server's thread, so the count and the header are written under
    // mutex_ and read through the locked getters.
    server_.server().Get("/v1/status", [this, status_reply](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++status_requests_;
      // A request without the header resets header_ to empty, so a stale value from an earlier
      // request cannot pass a test.
      header_ = req.has_header("X-Mivo-Gui-Session") ? std::optional(req.get_header_value("X-Mivo-Gui-Session"))
                                                     : std::nullopt;
      res.status = status_reply;
    });
    // Tests assert started() before probing, so a failed start stops the test instead of reading
    // as an absent daemon.
    started_ = server_.start();
  }
  httplib::Server& server() { return server_.server(); }
  bool started() const { return started_; }
  std::string base_url() const { return server_.base_url(); }
  int status_requests() {
    std::lock_guard lock(mutex_);
    return status_requests_;
  }
  std::optional<std::string> session_header() {
    std::lock_guard lock(mutex_);
    return header_;
  }

 private:
  LoopbackServer server_;
  bool started_ = false;
  std::mutex mutex_;
  int status_requests_ = 0;
  std::optional<std::string> header_;
};

class ProbeTest : public testing::Test {
 protected:
  // The token is wrapped in line breaks and spaces so the healthy test can show that the probe
  // trims them.
  void SetUp() override { write_file(home_.path() / "gui-session", "\n secret-token \n"); }
  TempDir home_;
  // Declared after home_ so the directory exists when MIVO_GUI_HOME is pointed at it, which is
  // where the probe finds the token from SetUp.
  ScopedEnv gui_home_{"MIVO_GUI_HOME", home_.path().string()};
};

TEST_F(ProbeTest, HealthyDaemonGetsTheTrimmedTokenOnStatus) {
  FakeDaemon daemon(200, IDENTITY);
  ASSERT_TRUE(daemon.started());
  expect_probe(daemon.base_url(), HEALTHY, "healthy");
  // One status check per pass, hence two.
  EXPECT_EQ(daemon.status_requests(), 2);
  EXPECT_EQ(daemon.session_header(), "secret-token");
}

TEST_F(ProbeTest, HealthBodyIsJudgedByItsIdentity) {
  // The padding makes the body exactly MAX_BODY_BYTES long; one more space puts it one byte over.
  const std::string padding_to_limit(MAX_BODY_BYTES - IDENTITY.size(), ' ');
  struct Case {
    const char* label;
    std::string body;
    Expect expected;
  };
  // The identity needs product spelled exactly and desktop_protocol written as the integer 1,
  // members in any order; bad UTF-8 elsewhere is tolerated, a top-level non-object is foreign,
  // while unparsable or trailing bytes, nesting of 128 and a body over the limit are invalid.
  const Case cases[] = {
      {"identity among other members", R"({"ok":true,"desktop_protocol":1,"product":"zorv-mivo","x":[1]})", HEALTHY},
      {"JSON white space around it", " \t\r\n" + IDENTITY + "\n\r\t ", HEALTHY},
      {"invalid UTF-8 in another string",
       R"({"product":"zorv-mivo","desktop_protocol":1,"note":"caf)"
       "\xFF\"}",
       HEALTHY},
      {"invalid UTF-8 in the product",
       R"({"product":"zorv-mivo)"
       "\xFF"
       R"(","desktop_protocol":1})",
       FOREIGN},
      {"protocol 1.0", R"({"product":"zorv-mivo","desktop_protocol":1.0})", FOREIGN},
      {"protocol 1e0", R"({"product":"zorv-mivo","desktop_protocol":1e0})", FOREIGN},
      {"protocol as text", R"({"product":"zorv-mivo","desktop_protocol":"1"})", FOREIGN},
      {"protocol 2", R"({"product":"zorv-mivo","desktop_protocol":2})", FOREIGN},
      {"protocol -1", R"({"product":"zorv-mivo","desktop_protocol":-1})", FOREIGN},
      {"protocol true", R"({"product":"zorv-mivo","desktop_protocol":true})", FOREIGN},
      {"protocol missing", R"({"product":"zorv-mivo"})", FOREIGN},
      {"product in other letter case", R"({"product":"Zorv-Mivo","desktop_protocol":1})", FOREIGN},
      {"array", "[]", FOREIGN},
      {"string", R"("zorv-mivo")", FOREIGN},
      {"null", "null", FOREIGN},
      {"not JSON", "<html>ok</html>", INVALID},
      {"empty body", "", INVALID},
      {"trailing text", IDENTITY + " x", INVALID},
      {"two values", IDENTITY + IDENTITY, INVALID},
      {"byte-order mark before the JSON", "\xEF\xBB\xBF" + IDENTITY, INVALID},
      {"NUL byte after the JSON", IDENTITY + std::string(1, '\0'), INVALID},
      {"NUL byte and text after the JSON", IDENTITY + std::string("\0trailing", 9), INVALID},
      {"nesting 127 deep", R"({"product":"zorv-mivo","desktop_protocol":1,"n":)" + nested(126) + "}", HEALTHY},
      {"nesting 128 deep", R"({"product":"zorv-mivo","desktop_protocol":1,"n":)" + nested(127) + "}", INVALID},
      {"body exactly at the size limit", IDENTITY + padding_to_limit, HEALTHY},
      {"body one byte over the limit", IDENTITY + padding_to_limit + " ", INVALID},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon(200, c.body);
    ASSERT_TRUE(daemon.started());
    expect_probe(daemon.base_url(), c.expected, c.label);
    // The status check follows only a healthy identity, once per pass; every other verdict stops
    // before it.
    EXPECT_EQ(daemon.status_requests(), c.expected.kind == Kind::healthy ? 2 : 0) << c.label;
  }
}

// A failing /health status means something holds the port, so waiting does not turn it into
// absent.
TEST_F(ProbeTest, HealthStatusOf400OrAboveIsOccupiedAlsoWhileWaiting) {
  for (int status : {400, 404, 500, 503}) {
    FakeDaemon daemon(status, IDENTITY);
    ASSERT_TRUE(daemon.started());
    expect_probe(daemon.base_url(), OCCUPIED, "status " + std::to_string(status));
  }
}

TEST_F(ProbeTest, RedirectsAreFollowedAtMostFourTimes) {
  // /hop<k>[/health] redirects to /hop<k-1> with each redirect code in turn,
  // alternately by a relative and an absolute Location; /hop0 answers.
  // /closed/health redirects to a port where nothing listens.
  RefusingPort closed;
  FakeDaemon daemon(200, IDENTITY, 204, [&closed](httplib::Server& server) {
    server.Get("/closed/health", [&closed](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(closed.base_url() + "/health", 302);
    });
    server.Get(R"(/hop\d+/v1/status)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get(R"(/hop(\d+)(/health)?)", [](const httplib::Request& req, httplib::Response& res) {
      // The captured number k sets the code codes[k % 5], e.g. hop4 answers 308, hop3 307, hop2
      // 303, hop1 302, and hop5 starts with 301.
      const int k = std::stoi(req.matches[1]);
      if (k == 0) return res.set_content(IDENTITY, "application/json");
      const int codes[] = {301, 302, 303, 307, 308};
      const std::string next = "/hop" + std::to_string(k - 1);
      res.status = codes[k % 5];
      // Odd k gives a relative Location and even k an absolute one built from the request's Host
      // header.
      res.set_header("Location", k % 2 ? next : "http://" + req.get_header_value("Host") + next);
    });
    server.Get("/bare/health", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;  // no Location: a final reply below 400
      res.set_content(IDENTITY, "application/json");
    });
    server.Get("/bare/v1/status", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  ASSERT_TRUE(daemon.started());
  // Four hops reach /hop0, which answers the identity; its status check goes to /hop0/v1/status
  // and the route registered above.
  expect_probe(daemon.base_url() + "/hop4", HEALTHY, "four redirects");
  // A fifth hop is one too many: occupied on the single check, absent while waiting.
  expect_probe(daemon.base_url() + "/hop5", OCCUPIED, "five redirects", ABSENT);
  // A 302 with no Location is final and below 400, so its body is judged like a 200.
  expect_probe(daemon.base_url() + "/bare", HEALTHY, "302 without Location");
  // Only the first hop's failed connection means nobody holds the port.
  expect_probe(daemon.base_url() + "/closed", OCCUPIED, "redirect to a closed port", ABSENT);
}

// A refused connection is the one case that reads as absent on both passes.
TEST_F(ProbeTest, NothingListeningIsAbsentWaitingOrNot) {
  RefusingPort port;
  expect_probe(port.base_url(), ABSENT, "refused");
}

TEST_F(ProbeTest, ListenerWithoutAReplyHeadIsOccupiedUnlessWaiting) {
  struct Case {
    const char* label;
    std::string reply;
    bool close_after_reply;
  };
  const Case cases[] = {
      {"silent listener", "", false},
      {"closed at once", "", true},
      {"malformed reply", "HELLO THERE\r\n\r\n", true},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-", false},
  };
  for (const auto& c : cases) {
    RawServer server(c.reply, c.close_after_reply);
    // Something accepted the connection, so the single check reports occupied, while the waiting
    // check treats it as absent.
    expect_probe(server.base_url(), OCCUPIED, c.label, ABSENT);
  }
}

// Once a valid head has arrived the verdict is invalid on both passes, whether the server stalls
// or closes mid-body.
TEST_F(ProbeTest, BodyCutShortAfterTheHeadIsInvalid) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  for (bool close_after_reply : {false, true}) {
    RawServer server(head + R"({"product":)", close_after_reply);
    // The stalled case only ends when the probe stops waiting for the rest of the 100 promised
    // bytes.
    expect_probe(server.base_url(), INVALID, close_after_reply ? "closed mid-body" : "stalled mid-body");
  }
}

// A valid identity with a failing status check is reported as a workspace problem, also while
// waiting.
TEST_F(ProbeTest, FailedStatusCheckIsWorkspaceAlsoWhileWaiting) {
  for (int status : {401, 403, 500}) {
    FakeDaemon daemon(200, IDENTITY, status);
    ASSERT_TRUE(daemon.started());
    expect_probe(daemon.base_url(), WORKSPACE, "status check " + std::to_string(status));
  }
}

TEST_F(ProbeTest, SilentStatusCheckIsWorkspace) {
  // The status check is answered only once both probes have given up on it,
  // however long their deadline takes to fire on a busy machine.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // This /v1/status route is added through more_routes and so wins over the counting one from
  // FakeDaemon.
  FakeDaemon daemon(200, IDENTITY, 204, [released](httplib::Server& server) {
    server.Get("/v1/status", [released](const httplib::Request&, httplib::Response& res) {
      released.wait();
      res.status = 204;
    });
  });
  ASSERT_TRUE(daemon.started());
  expect_probe(daemon.base_url(), WORKSPACE, "silent status check");
  // Unblocks the held handlers so the server's threads can finish when daemon goes out of scope.
  release.set_value();
}

// The token holds a control byte, bytes above 0x7F or DEL; the probe reports a workspace problem
// and never calls /v1/status.
TEST_F(ProbeTest, TokenWithAForbiddenCharacterIsNeverSent) {
  for (const char* token : {"tok\x01"
                            "en",
                            "caf\xC3\xA9",
                            "a\x7F"
                            "b"}) {
    // Overwrites the token file on each pass.
    write_file(home_.path() / "gui-session", token);
    FakeDaemon daemon(200, IDENTITY);
    ASSERT_TRUE(daemon.started());
    expect_probe(daemon.base_url(), WORKSPACE, testing::PrintToString(token));
    EXPECT_EQ(daemon.status_requests(), 0);
  }
}

// Records the request heads a probe sends, answering like a healthy daemon.
class RecordingDaemon {
 public:
  // Every request head is stored, and only the /health request gets the identity body; the rest
  // get an empty 200.
  RecordingDaemon()
      : server_([this](const std::string& head) {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
          const std::string body = head.starts_with("GET /health ") ? IDENTITY : "";
          return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }) {}
  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heads_;
  RawServer server_;  // last: its thread uses the members above
};

// The line must be framed by CRLF on both sides, so "X-Mivo-Gui-Session:" matches only an empty
// value, never "X-Mivo-Gui-Session: secret-token".
bool has_line(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// The status check always carries the session header, with an empty value when the token is blank
// or the file is missing.
TEST_F(ProbeTest, SessionHeaderGoesOnStatusOnlyEvenWhenEmpty) {
  struct Case {
    const char* label;
    std::optional<std::string> file;  // nothing: no session file
    std::string header_line;
  };
  const Case cases[] = {
      {"token", "\n secret-token \n", "X-Mivo-Gui-Session: secret-token"},
      {"white space only", " \n\xC2\xA0", "X-Mivo-Gui-Session:"},
      {"no session file", std::nullopt, "X-Mivo-Gui-Session:"},
  };
  for (const auto& c : cases) {
    // The file is removed first so the no-file case really has none.
    std::filesystem::remove(home_.path() / "gui-session");
    if (c.file) write_file(home_.path() / "gui-session", *c.file);
    RecordingDaemon daemon;
    expect_probe(daemon.base_url(), HEALTHY, c.label);
    const auto heads = daemon.heads();
    // Two passes of /health then /v1/status give four heads.
    ASSERT_EQ(heads.size(), 4u) << c.label;
    EXPECT_TRUE(heads[0].starts_with("GET /health HTTP/1.1\r\n")) << c.label;
    // The token must never go to /health.
    EXPECT_EQ(heads[0].find("X-Mivo-Gui-Session"), std::string::npos) << c.label;
    EXPECT_TRUE(heads[1].starts_with("GET /v1/status HTTP/1.1\r\n")) << c.label;
    EXPECT_TRUE(has_line(heads[1], c.header_line)) << c.label << "\n" << heads[1];
  }
}

// Every proxy variable points at a refusing port, so a probe that used one would come out absent
// instead of healthy.
TEST_F(ProbeTest, ProxyEnvironmentIsIgnored) {
  RefusingPort proxy;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.push_back(std::make_unique<ScopedEnv>(name, proxy.base_url()));
  }
  // Clearing no_proxy and NO_PROXY leaves no exemption for loopback that could hide a probe using
  // the proxy.
  env.push_back(std::make_unique<ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<ScopedEnv>("NO_PROXY", std::nullopt));
  FakeDaemon daemon(200, IDENTITY);
  ASSERT_TRUE(daemon.started());
  expect_probe(daemon.base_url(), HEALTHY, "proxy variables set");
}

// The expected text names port 9860, the same port as the apiBase in the init script test.
TEST(ProbeMessages, TheForeignTextNamesTheDaemonPort) {
  EXPECT_EQ(PROBE_FOREIGN, "Port 9860 belongs to another service or an older Mivo desktop");
}

}  // namespace
}  // namespace zorv_mivo
