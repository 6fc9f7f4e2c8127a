// The HTTP interface over real loopback connections to an in-process daemon on a free port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "daemon/base64.hpp"
#include "daemon/http_api.hpp"
#include "daemon/job_store.hpp"
#include "daemon/server.hpp"
#include "running_daemon.hpp"
#include "zorv_test/png_fixture.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_mivo::daemon {
namespace {

using nlohmann::json;
using zorv_test::encode_png;
using zorv_test::make_image;
using zorv_test::PngLayout;

// The one origin the CORS test treats as the app's own: a preflight from it is admitted and echoed
// back in Access-Control-Allow-Origin, while any other origin gets no such header.
const std::string APP = "mivo://localhost";

// Builds a 7x5 RGBA image whose colour follows x and y, with alpha 0 in column 0 and 255
// elsewhere, so it has both transparent and opaque pixels. The vectorize test compares
// source_data_url against a second call, so it relies on the same image encoding to the same text
// each time.
std::string sample_png_base64() {
  return base64_encode(encode_png(
      make_image(7, 5, [](auto x, auto y) { return pack_rgba(uint8_t(x * 30), uint8_t(y * 50), 9, x ? 255 : 0); }),
      PngLayout::Rgba8));
}

// The default filename has mixed case so the test can check that the name is echoed unchanged; the
// concurrency test passes a distinct name per request instead.
std::string vectorize_body(const std::string& filename = "photo.PNG") {
  return json{{"png_base64", sample_png_base64()}, {"filename", filename}}.dump();
}

using testing::RunningDaemon;

// A refused body is read away in full however long a busy machine takes.
Limits patient_limits() {
  // Only linger changes; every other field keeps its Limits default, so HttpApiTest runs under the
  // daemon's normal caps.
  Limits limits;
  limits.linger = std::chrono::seconds(60);
  return limits;
}

// Each test gets its own daemon and client. daemon_ is declared first, so it is built before http_
// reads its port and destroyed after the client.
class HttpApiTest : public ::testing::Test {
 protected:
  // The first argument is RunningDaemon's stub flag; false means these tests run the real engine,
  // which lets the vectorize test check real SVG and PDF output.
  RunningDaemon daemon_{false, patient_limits()};
  httplib::Client http_ = daemon_.client();
};

// Checks the shared error contract: the given status and a JSON object whose "error" is a
// non-empty string. An ASSERT here returns only from this helper, so the calling loop goes on to
// its next row. Parsing with exceptions off turns a non-JSON body into a failed is_object check,
// not a throw.
void expect_error(const httplib::Result& res, int status, const std::string& what) {
  ASSERT_TRUE(res) << what;
  EXPECT_EQ(res->status, status) << what;
  const auto body = json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << what << ": " << res->body;
  EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << what << ": " << res->body;
}

// /health needs no session header. The body is compared byte for byte, so key order and spacing
// are part of what a client may rely on.
TEST_F(HttpApiTest, HealthNamesTheProduct) {
  const auto res = http_.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"product":"zorv-mivo","desktop_protocol":1})");
}

// The token plus one extra character must also fail, so a value that merely begins with the token
// is not accepted. session() holds a single header, so begin() is the session header.
TEST_F(HttpApiTest, StatusAdmitsOnlyTheToken) {
  EXPECT_EQ(http_.Get("/v1/status", daemon_.session())->status, 204);
  expect_error(http_.Get("/v1/status"), 401, "missing");
  expect_error(http_.Get("/v1/status", {{"X-Mivo-Gui-Session", ""}}), 401, "empty");
  expect_error(http_.Get("/v1/status", {{"X-Mivo-Gui-Session", "wrong"}}), 401, "wrong");
  auto longer = daemon_.session();
  longer.begin()->second += "x";
  expect_error(http_.Get("/v1/status", longer), 401, "token plus a character");
}

TEST_F(HttpApiTest, VectorizeReturnsAVerifiedJobAndLatestFollowsIt) {
  // With an empty after= value, latest returns the newest job; before any vectorize there is none,
  // so the reply is a null job.
  const auto none = http_.Get("/v1/jobs/latest?after=", daemon_.session());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body, R"({"job":null})");

  const auto res = http_.Post("/v1/vectorize", daemon_.session(), vectorize_body(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto job = json::parse(res->body);
  EXPECT_EQ(job["ok"], true);
  EXPECT_EQ(job["filename"], "photo.PNG");
  EXPECT_EQ(job["exact_match"]["passed"], true);
  // The uploaded base64 comes back unchanged inside a PNG data URL.
  EXPECT_EQ(job["source_data_url"], "data:image/png;base64," + sample_png_base64());
  const auto svg_url = job["artifacts"]["svg_data_url"].get<std::string>();
  const std::string svg_prefix = "data:image/svg+xml;base64,";
  ASSERT_TRUE(svg_url.starts_with(svg_prefix));
  // The artifacts are base64 data URLs; decoding the SVG must yield text that starts with an svg
  // element, and the PDF the "%PDF-" marker.
  EXPECT_TRUE(base64_decode(svg_url.substr(svg_prefix.size()))->starts_with("<svg"));
  const auto pdf_url = job["artifacts"]["pdf_data_url"].get<std::string>();
  const std::string pdf_prefix = "data:application/pdf;base64,";
  ASSERT_TRUE(pdf_url.starts_with(pdf_prefix));
  EXPECT_TRUE(base64_decode(pdf_url.substr(pdf_prefix.size()))->starts_with("%PDF-"));

  const auto id = job["job_id"].get<std::string>();
  const auto newest = json::parse(http_.Get("/v1/jobs/latest?after=", daemon_.session())->body);
  EXPECT_EQ(newest["job"], job);
  const auto other = json::parse(http_.Get("/v1/jobs/latest?after=someone-else", daemon_.session())->body);
  EXPECT_EQ(other["job"]["job_id"], id);
  const auto seen = http_.Get("/v1/jobs/latest?after=" + id, daemon_.session());
  EXPECT_EQ(seen->body, R"({"job":null})");
}

TEST_F(HttpApiTest, RepliesStayUncompressedForClientsThatAcceptCompression) {
  auto headers = daemon_.session();
  // Offers every common encoding; the reply must still come back plain, since an empty
  // Content-Encoding value means the header is absent.
  headers.emplace("Accept-Encoding", "gzip, deflate, br");
  const auto res = http_.Post("/v1/vectorize", headers, vectorize_body(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(HttpApiTest, HeartbeatAnswersOk) {
  // The heartbeat takes an empty JSON object and answers with an exact body.
  const auto res = http_.Post("/v1/ui/heartbeat", daemon_.session(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
}

TEST_F(HttpApiTest, BadRequestsGetTheirStatusAndLeaveNoJob) {
  // Each row must get its own status and an error body, and afterwards latest must still be null,
  // so no refused request ever published a job. The closing good request shows the daemon still
  // serves after all of them.
  const auto session = daemon_.session();
  const auto png_b64 = sample_png_base64();
  const auto body = [](const std::string& b64) { return json{{"png_base64", b64}, {"filename", "x.png"}}.dump(); };
  const auto not_png = base64_encode("GIF89a definitely not a png");
  auto damaged = base64_decode(png_b64).value();
  // Cutting 20 bytes off a valid PNG keeps the base64 valid, so the request parses; the PNG itself
  // is broken, which yields 422 and not 400.
  damaged.resize(damaged.size() - 20);
  // A 1x1 PNG whose header claims another width, its CRC fixed.
  const auto claiming_width = [](std::uint32_t width) {
    // The claimed widths 8193 (one past 8192) and 1,000,001 must both give 413, even though the
    // real pixel data is only 1x1.
    const auto png = encode_png(make_image(1, 1, [](auto, auto) { return 0xFF000000u; }), PngLayout::Rgb8);
    return base64_encode(zorv_test::with_claimed_size(png, width, 1));
  };
  const struct {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
    int status;
  } rows[] = {
      {"malformed JSON", "POST", "/v1/vectorize", "{\"png_base64\":", 400},
      {"not an object", "POST", "/v1/vectorize", "[1,2]", 400},
      {"missing filename", "POST", "/v1/vectorize", json{{"png_base64", png_b64}}.dump(), 400},
      {"missing png", "POST", "/v1/vectorize", json{{"filename", "x.png"}}.dump(), 400},
      {"png not text", "POST", "/v1/vectorize", json{{"png_base64", 5}, {"filename", "x.png"}}.dump(), 400},
      {"invalid base64", "POST", "/v1/vectorize", body("iVBORw0K$$$"), 400},
      {"not a PNG", "POST", "/v1/vectorize", body(not_png), 422},
      {"corrupt PNG", "POST", "/v1/vectorize", body(base64_encode(damaged)), 422},
      {"image over 8192 wide", "POST", "/v1/vectorize", body(claiming_width(8193)), 413},
      {"image over a million wide", "POST", "/v1/vectorize", body(claiming_width(1'000'001)), 413},
      {"malformed heartbeat", "POST", "/v1/ui/heartbeat", "{", 400},
      {"unknown path", "GET", "/v1/nothing", "", 404},
      {"unknown path, POST", "POST", "/v2/vectorize", "{}", 404},
      {"GET on vectorize", "GET", "/v1/vectorize", "", 405},
      {"POST on health", "POST", "/health", "{}", 405},
      {"DELETE on latest", "DELETE", "/v1/jobs/latest", "", 405},
      {"PUT on heartbeat", "PUT", "/v1/ui/heartbeat", "{}", 405},
  };
  // A raw httplib::Request lets one path send GET, POST, PUT and DELETE with any body;
  // Content-Type is set only when there is a body.
  for (const auto& row : rows) {
    httplib::Request req;
    req.method = row.method;
    req.path = row.path;
    req.headers = session;
    req.body = row.body;
    if (!row.body.empty()) req.set_header("Content-Type", "application/json");
    expect_error(http_.send(req), row.status, row.what);
    EXPECT_EQ(http_.Get("/v1/jobs/latest?after=", session)->body, R"({"job":null})") << row.what;
  }
  const auto good = http_.Post("/v1/vectorize", session, vectorize_body(), "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << "the daemon keeps serving after bad requests";
}

TEST_F(HttpApiTest, BodyOver64MiBIsRefused) {
  // (64 << 20) + 1 = 67,108,865 bytes, one past 64 MiB. A new client on a new connection then
  // shows the daemon still accepts after the refusal.
  const std::string huge((64u << 20) + 1, 'A');
  expect_error(http_.Post("/v1/vectorize", daemon_.session(), huge, "application/json"), 413, "65 MiB body");
  auto fresh = daemon_.client();
  EXPECT_EQ(fresh.Get("/health")->status, 200);
}

TEST_F(HttpApiTest, ProtectedRoutesNeedTheSession) {
  // A wrong token of 64 characters is tried, as well as no header at all; each protected route
  // answers 401 to both.
  const std::string wrong = "0000000000000000000000000000000000000000000000000000000000000000";
  for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"X-Mivo-Gui-Session", wrong}}}) {
    expect_error(http_.Post("/v1/vectorize", headers, vectorize_body(), "application/json"), 401, "vectorize");
    expect_error(http_.Get("/v1/jobs/latest?after=", headers), 401, "latest");
    expect_error(http_.Post("/v1/ui/heartbeat", headers, "{}", "application/json"), 401, "heartbeat");
  }
  // Still null afterwards, so the refused vectorize calls published nothing.
  EXPECT_EQ(http_.Get("/v1/jobs/latest?after=", daemon_.session())->body, R"({"job":null})");
}

TEST_F(HttpApiTest, CorsAdmitsOnlyTheAppOrigin) {
  // Sends an OPTIONS preflight as a browser would, asking to POST with the session and
  // content-type headers.
  const auto preflight = [&](const std::string& origin) {
    return http_.Options("/v1/vectorize", {{"Origin", origin},
                                           {"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "x-mivo-gui-session,content-type"}});
  };
  const auto admitted = preflight(APP);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 204);
  EXPECT_EQ(admitted->get_header_value("Access-Control-Allow-Origin"), APP);
  // The allowed headers are checked as an exact string, so their order and casing matter; for
  // methods, only the presence of POST is checked.
  EXPECT_EQ(admitted->get_header_value("Access-Control-Allow-Headers"), "X-Mivo-Gui-Session, Content-Type, Accept");
  EXPECT_NE(admitted->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

  const auto refused = preflight("http://evil.example");
  // A foreign preflight is refused with an error body and no Allow-Origin. A plain GET from a
  // foreign origin also carries no Allow-Origin, so a page there cannot read the reply.
  expect_error(refused, 403, "foreign preflight");
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  const auto foreign_get = http_.Get("/health", {{"Origin", "http://evil.example"}});
  EXPECT_FALSE(foreign_get->has_header("Access-Control-Allow-Origin"));

  // Error replies to the app's origin still carry Allow-Origin, so the page can read why it got a
  // 401.
  const auto app_error = http_.Get("/v1/jobs/latest?after=", {{"Origin", APP}});
  expect_error(app_error, 401, "app origin without session");
  EXPECT_EQ(app_error->get_header_value("Access-Control-Allow-Origin"), APP) << "the page can read the error";
  auto app_ok = daemon_.session();
  app_ok.emplace("Origin", APP);
  EXPECT_EQ(
      http_.Post("/v1/ui/heartbeat", app_ok, "{}", "application/json")->get_header_value("Access-Control-Allow-Origin"),
      APP);
}

TEST_F(HttpApiTest, HostMustBeALoopbackNameWithThePort) {
  const auto port = std::to_string(daemon_.port());
  const struct {
    std::string host;
    bool admitted;
  } rows[] = {
      {"127.0.0.1:" + port, true},     {"localhost:" + port, true},
      {"LOCALHOST:" + port, true},     {"[::1]:" + port, true},
      {"evil.example:" + port, false}, {"127.0.0.1", false},
      {"127.0.0.1:1" + port, false},   {"localhost.evil.example:" + port, false},
  };
  for (const auto& row : rows) {
    const auto res = http_.Get("/health", {{"Host", row.host}});
    ASSERT_TRUE(res) << row.host;
    if (row.admitted) {
      EXPECT_EQ(res->status, 200) << row.host;
    } else {
      expect_error(res, 421, row.host);
    }
  }
}

// 120 clients at once: more than the worker pool, far more than a default listen backlog.
TEST(HttpApiLatest, RepliesShareTheStoredTextInsteadOfCopyingIt) {
  // Drives HttpApi directly, with no sockets, so the reply's buffer can be compared with the
  // stored job's text by address.
  JobStore jobs("p");
  const HttpApi api(ApiSettings{"token", 9860, "127.0.0.1", {}}, jobs);
  auto job = std::make_shared<PublishedJob>();
  job->id = jobs.next_id();
  job->latest_reply = R"({"job":{"job_id":")" + job->id + R"("}})";
  jobs.publish(job);
  for (int i = 0; i < 2; ++i) {
    // Beast writes HTTP/1.1 as the version number 11.
    Request request{boost::beast::http::verb::get, "/v1/jobs/latest?after=", 11};
    auto answer = api.handle(std::move(request));
    ASSERT_TRUE(std::holds_alternative<Reply>(answer));
    const auto& reply = std::get<Reply>(answer);
    // Two rounds show that answering does not consume or move the stored text. Each Reply's body
    // points into latest_reply, and its owner shares the job, so the text outlives the publish for
    // as long as the reply is being sent.
    EXPECT_EQ(reply.body.data(), job->latest_reply.data()) << "reply " << i << " points into the stored text";
    EXPECT_EQ(reply.body.size(), job->latest_reply.size());
    EXPECT_EQ(reply.owner, job) << "and keeps the job alive while it is sent";
  }
}

TEST(HttpApiConcurrency, ParallelConversionsEachGetTheirOwnJob) {
  // 120 threads each open their own client connection at once, against a stub engine.
  RunningDaemon daemon(/*stub=*/true);
  std::vector<std::future<std::string>> posts;
  for (int i = 0; i < 120; ++i) {
    posts.push_back(std::async(std::launch::async, [&daemon, i] {
      auto http = daemon.client();
      const auto res = http.Post("/v1/vectorize", daemon.session(), vectorize_body("n" + std::to_string(i) + ".png"),
                                 "application/json");
      // A failed request maps to an empty id, so any failure or duplicate id leaves the set below
      // 120 entries.
      return res && res->status == 200 ? json::parse(res->body)["job_id"].get<std::string>() : std::string();
    }));
  }
  std::set<std::string> ids;
  for (auto& post : posts) ids.insert(post.get());
  EXPECT_EQ(ids.size(), 120u) << "every request succeeded with its own job id";
  EXPECT_FALSE(ids.contains(""));
  const auto latest = json::parse(daemon.client().Get("/v1/jobs/latest?after=", daemon.session())->body);
  EXPECT_EQ(latest["job"]["exact_match"]["passed"], true) << "the stub always passes";
  // The newest job must be one of the 120, with no other job published in their place.
  EXPECT_TRUE(ids.contains(latest["job"]["job_id"].get<std::string>()));
}

TEST(HttpApiShutdown, StopLetsARequestInFlightFinish) {
  std::latch started(1);
  std::latch stopping(1);
  Engine slow = stub_engine();
  // The init-capture copies the stub's finish before it is overwritten, so the wrapper calls the
  // original stage and not itself. The wrapper signals that the conversion has begun, then blocks
  // until the test has called stop.
  slow.finish = [&started, &stopping, blank = slow.finish](const Prepared& prepared) {
    started.count_down();
    stopping.wait();
    return blank(prepared);
  };
  zorv_test::TempDir home;
  std::string home_path = home.path().string();  // outside the braces, for GCC 12 at -O3
  // Port 0 lets the system pick a free port; true is the stub flag, and {} gives default limits.
  // The daemon is opened directly, not through RunningDaemon, so the test controls when stop runs
  // and can read run's result.
  auto opened = Daemon::open(DaemonConfig{{"127.0.0.1", 0}, std::move(home_path), true, {}}, slow);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& daemon = **opened;
  auto serving = std::async(std::launch::async, [&] { return daemon.run(); });
  httplib::Client http("127.0.0.1", daemon.port());
  auto pending = std::async(std::launch::async, [&] {
    return http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", daemon.token()}}, vectorize_body(), "application/json");
  });
  // The order matters: stop is called only once the conversion is inside finish, and the
  // conversion is released only after stop, so the request is truly in flight during shutdown.
  started.wait();
  daemon.stop();
  stopping.count_down();
  const auto res = pending.get();
  ASSERT_TRUE(res) << "the request in flight was answered";
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(serving.get());
  // A falsy Result means the connection itself failed: after run returns, the port no longer
  // accepts.
  EXPECT_FALSE(httplib::Client("127.0.0.1", daemon.port()).Get("/health")) << "no longer accepting";
}

}  // namespace
}  // namespace zorv_mivo::daemon
