// The daemon under load, as a separate process: /health latency with more
// idle connections than the cap, while slow and idle connections are open
// and while conversions run, peak resident memory per image, resident memory
// after 2 and 20 jobs, eight bodies of the largest size at once, parallel
// conversions against the same one after another, 1 to 16 clients, small
// icons alone, and a client that never reads its replies. Resident memory is
// the daemon's and its conversion workers' together.
//   mivo-bench-load <mivo-daemon> [icon-dir] [section...]
//   sections: cap health peaks large mix uploads steady parallel clients icons unread (default: all)
//   MIVO_BENCH_BASELINE=<another mivo-daemon>: section large also times it, for a ratio
//   (bench/daemon/load_bench.sh runs it)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/limits.hpp"
#include "zorv_test/daemon_process.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/png_fixture.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zorv_mivo::daemon;

// A mivo-daemon process with its own home on a free port, serving; killed at the end.
class ServingDaemon {
 public:
  explicit ServingDaemon(const std::string& binary)
      : port_(zorv_test::free_port()), process_(binary, home_, "127.0.0.1:" + std::to_string(port_)) {
    zorv_test::wait_healthy(port_);
    token_ = home_.token();
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  double tree_rss_mib() const { return process_.tree_rss_mib(); }
  // The reply's status (0 when none came) and whether its SVG passed the
  // exact check; a failure is printed with its text.
  std::pair<int, bool> vectorize_checked(const std::string& body) const {
    httplib::Client http("127.0.0.1", port_);
    http.set_read_timeout(600);
    const auto res = http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", token_}}, body, "application/json");
    if (!res) return {0, false};
    if (res->status != 200) std::printf("  (status %d: %s)\n", res->status, res->body.c_str());
    const auto reply = nlohmann::json::parse(res->body, nullptr, false);
    const bool passed = reply.is_object() && reply.contains("exact_match") && reply["exact_match"]["passed"] == true;
    return {res->status, passed};
  }
  // The reply's status (0 when none came); a failure is printed with its text.
  int vectorize(const std::string& body) const {
    httplib::Client http("127.0.0.1", port_);
    http.set_read_timeout(600);
    const auto res = http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", token_}}, body, "application/json");
    if (res && res->status != 200) std::printf("  (status %d: %s)\n", res->status, res->body.c_str());
    return res ? res->status : 0;
  }

 private:
  zorv_test::TempHome home_;  // outlives the process, which is killed first
  int port_;
  zorv_test::DaemonProcess process_;
  std::string token_;
};

std::string vectorize_body(const Image& image) {
  return nlohmann::json{{"png_base64", base64_encode(zorv_test::encode_png(image, zorv_test::PngLayout::Rgb8))},
                        {"filename", "bench.png"}}
      .dump();
}

Image noise(std::uint32_t side) {
  return zorv_test::make_image(side, side, [side](std::uint32_t x, std::uint32_t y) {
    const auto v = zorv_test::pixel_hash(y * side + x);
    return pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), 255);
  });
}

// Six colours in 8x8 blocks, like enlarged pixel art.
Image pixel_art(std::uint32_t side) {
  static constexpr Rgba PALETTE[] = {pack_rgba(34, 32, 52, 255),   pack_rgba(217, 87, 99, 255),
                                     pack_rgba(251, 242, 54, 255), pack_rgba(91, 110, 225, 255),
                                     pack_rgba(106, 190, 48, 255), pack_rgba(255, 255, 255, 255)};
  return zorv_test::make_image(side, side, [](std::uint32_t x, std::uint32_t y) {
    return PALETTE[zorv_test::pixel_hash(y / 8 * 4096 + x / 8) % 6];
  });
}

// Six colours in sprites of 1 to 4 pixel blocks, each block's colour a hash
// of its position (mivo-bench-convert generate's pixel-art-2048): six long
// paths that span the whole image.
Image sprites(std::uint32_t side) {
  static constexpr Rgba SIX[] = {pack_rgba(34, 32, 52, 255),   pack_rgba(217, 87, 99, 255),
                                 pack_rgba(251, 242, 54, 255), pack_rgba(91, 110, 225, 255),
                                 pack_rgba(106, 190, 48, 255), pack_rgba(255, 255, 255, 255)};
  return zorv_test::make_image(side, side, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t block = 1 + (x / 64 + y / 64) % 4;
    return SIX[zorv_test::pixel_hash((y / block) * 4096 + x / block) % 6];
  });
}

Image checkerboard(std::uint32_t width, std::uint32_t height) {
  return zorv_test::make_image(width, height, [](std::uint32_t x, std::uint32_t y) {
    return (x + y) % 2 ? pack_rgba(0, 0, 0, 255) : pack_rgba(255, 255, 255, 255);
  });
}

// One launcher-style probe: a new connection, GET /health, the whole reply.
double probe_ms(int port) {
  const auto start = std::chrono::steady_clock::now();
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(5);
  const auto res = http.Get("/health");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return res && res->status == 200 ? ms : 1e9;
}

struct Latency {
  double median, p99;
  int failed;
};

Latency probe_while(int port, const std::function<bool()>& go_on, int max_probes) {
  std::vector<double> times;
  while (static_cast<int>(times.size()) < max_probes && go_on()) {
    times.push_back(probe_ms(port));
    std::this_thread::sleep_for(5ms);
  }
  if (times.empty()) return {0, 0, 0};
  std::sort(times.begin(), times.end());
  const int failed = static_cast<int>(std::count(times.begin(), times.end(), 1e9));
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], failed};
}

// The highest resident memory of the daemon and its workers, sampled every 20 ms while it lives.
class PeakSampler {
 public:
  explicit PeakSampler(const ServingDaemon& daemon)
      : thread_([this, &daemon] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), daemon.tree_rss_mib());
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~PeakSampler() {
    stop_ = true;
    thread_.join();
  }
  double peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `clients` clients at once, each sending `each` conversions of `body` one
// after another; the wall time in seconds and how many were converted.
std::pair<double, int> run_clients(const ServingDaemon& daemon, const std::string& body, int clients, int each) {
  std::atomic<int> ok{0};
  std::vector<std::thread> posts;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    posts.emplace_back([&] {
      for (int i = 0; i < each; ++i) ok += daemon.vectorize(body) == 200;
    });
  }
  for (auto& t : posts) t.join();
  return {seconds_since(start), ok.load()};
}

// `count` connections that send a request head a byte a second, and `count`
// that send nothing; each is reopened when the daemon cuts it off.
class Loiterers {
 public:
  Loiterers(int port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) {
      trickling_.push_back(std::make_unique<zorv_test::RawClient>(port));
      idle_.push_back(std::make_unique<zorv_test::RawClient>(port));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Loiterers() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: ";
    std::size_t at = 0;
    while (!stop_) {
      for (auto& client : trickling_) {
        if (!client->send_text(head.substr(at % head.size(), 1)))
          client = std::make_unique<zorv_test::RawClient>(port_);
      }
      for (auto& client : idle_) {
        if (client->closed_within(0ms)) client = std::make_unique<zorv_test::RawClient>(port_);
      }
      ++at;
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
    }
  }

  int port_;
  std::vector<std::unique_ptr<zorv_test::RawClient>> trickling_;
  std::vector<std::unique_ptr<zorv_test::RawClient>> idle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void print_latency(const char* what, const Latency& l) {
  std::printf("%-52s median %7.2f ms  p99 %7.2f ms  failed %d\n", what, l.median, l.p99, l.failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mivo-bench-load <mivo-daemon> [icon-dir] [section...]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const std::string icon_dir = argc > 2 ? argv[2] : "";
  const std::vector<std::string> sections(argv + std::min(argc, 3), argv + argc);
  const auto wanted = [&sections](const char* name) {
    return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
  };
  const auto noise_body = vectorize_body(noise(512));
  if (wanted("cap")) {
    // More silent connections than the cap of 1,024: each newcomer closes
    // the one idle longest, so new clients are still served.
    ServingDaemon daemon(binary);
    std::vector<std::unique_ptr<zorv_test::RawClient>> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<zorv_test::RawClient>(daemon.port()));
    const auto open = std::count_if(idle.begin(), idle.end(), [](const auto& client) { return client->connected(); });
    const auto until = std::chrono::steady_clock::now() + 5s;
    const auto latency = probe_while(
        daemon.port(), [&] { return std::chrono::steady_clock::now() < until; }, 1000);
    std::printf("(%ld of 1,100 connected)\n", static_cast<long>(open));
    print_latency("/health, 1,100 idle connections opened", latency);
  }
  if (wanted("health")) {
    ServingDaemon daemon(binary);
    Loiterers loiterers(daemon.port(), 200);
    std::this_thread::sleep_for(1s);
    const auto until = std::chrono::steady_clock::now() + 15s;  // past the head deadline: cut off and reopened
    print_latency("/health, 200 trickling + 200 idle connections",
                  probe_while(
                      daemon.port(), [&] { return std::chrono::steady_clock::now() < until; }, 100000));
  }
  if (wanted("health")) {
    ServingDaemon daemon(binary);
    std::atomic<int> left{16};
    std::vector<std::thread> posts;
    for (int i = 0; i < 16; ++i) {
      posts.emplace_back([&] {
        daemon.vectorize(noise_body);
        --left;
      });
    }
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    const auto latency = probe_while(
        daemon.port(), [&] { return left > 0; }, 100000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& t : posts) t.join();
    print_latency("/health, 16 conversions of 512x512 noise running", latency);
    std::printf("%-52s %7.1f s for all 16, RSS now %.0f MiB\n", "  (the conversions)", seconds, daemon.tree_rss_mib());
  }
  // The most rectangles accepted, in the largest image accepted.
  const auto worst_accepted = [] {
    return zorv_test::make_image(8000, 5000, [](std::uint32_t x, std::uint32_t y) {
      if (x < 2048 && y < 2048) return (x + y) % 2 ? pack_rgba(0, 0, 0, 255) : pack_rgba(255, 255, 255, 255);
      return pack_rgba(200, 200, 200, 255);
    });
  };
  const struct {
    const char* what;
    std::function<Image()> image;
  } peaks[] = {
      {"2048x2048 six-colour pixel art", [] { return pixel_art(2048); }},
      {"8000x5000 one-pixel checkerboard (40 MP)", [] { return checkerboard(8000, 5000); }},
      {"2048x2048 noise (a colour per pixel)", [] { return noise(2048); }},
      {"40 MP, flat but for a 2048x2048 checkerboard (worst)", worst_accepted},
  };
  for (const auto& peak : peaks) {
    if (!wanted("peaks")) break;
    const auto body = vectorize_body(peak.image());
    ServingDaemon daemon(binary);
    const double before = daemon.tree_rss_mib();
    const auto start = std::chrono::steady_clock::now();
    PeakSampler sampler(daemon);
    const int status = daemon.vectorize(body);
    const double seconds = seconds_since(start);
    std::printf("peak RSS, %-50s %7.0f MiB (idle %.0f)  status %d in %.1f s\n", peak.what, sampler.peak(), before,
                status, seconds);
  }
  if (wanted("large")) {
    // One large job alone, the whole request, on this daemon and on the one
    // named by MIVO_BENCH_BASELINE (another build) when set: the ratio is
    // this one's time over the baseline's.
    const char* baseline = std::getenv("MIVO_BENCH_BASELINE");
    const struct {
      const char* what;
      Image image;
    } large[] = {{"2048x2048 noise (a colour per pixel)", noise(2048)},
                 {"2048x2048 six-colour pixel art (sprites)", sprites(2048)}};
    for (const auto& job : large) {
      const auto body = vectorize_body(job.image);
      const auto time_on = [&body](const std::string& program) {
        ServingDaemon daemon(program);
        const auto start = std::chrono::steady_clock::now();
        const auto [status, passed] = daemon.vectorize_checked(body);
        return std::tuple{seconds_since(start), status, passed};
      };
      const auto [seconds, status, passed] = time_on(binary);
      std::printf("one job alone, %-40s %7.2f s  status %d  exact %s\n", job.what, seconds, status,
                  passed ? "yes" : "no");
      if (baseline == nullptr) continue;
      const auto [old_seconds, old_status, old_passed] = time_on(baseline);
      std::printf("  baseline %7.2f s  status %d  exact %s  ratio %.2f\n", old_seconds, old_status,
                  old_passed ? "yes" : "no", seconds / old_seconds);
    }
  }
  if (wanted("mix")) {
    // A mix sent at once: 8 of the worst accepted and 8 of 1024x1024 noise.
    const auto worst_body = vectorize_body(worst_accepted());
    const auto noise_1024 = vectorize_body(noise(1024));
    ServingDaemon daemon(binary);
    std::atomic<int> ok{0};
    std::vector<std::thread> posts;
    const auto start = std::chrono::steady_clock::now();
    PeakSampler sampler(daemon);
    std::atomic<int> left{16};
    for (int i = 0; i < 16; ++i) {
      posts.emplace_back([&, i] {
        ok += daemon.vectorize(i % 2 ? noise_1024 : worst_body) == 200;
        --left;
      });
    }
    const auto latency = probe_while(
        daemon.port(), [&] { return left > 0; }, 100000);
    for (auto& t : posts) t.join();
    const double seconds = seconds_since(start);
    std::printf("peak RSS, %-50s %7.0f MiB  %d of 16 converted in %.1f s\n", "16 at once: 8 worst + 8 1024x1024 noise",
                sampler.peak(), ok.load(), seconds);
    print_latency("/health, during those 16", latency);
  }
  if (wanted("uploads")) {
    // Eight bodies of the largest size sent at once, each sent again after
    // Retry-After when the upload budget turns it away: a real PNG padded
    // to 48 MiB (64 MiB of base64), and a small PNG beside 64 MiB of deep
    // nesting or of a number array, shapes a parsed tree holds many times.
    const auto largest = Limits{}.max_upload_bytes;
    const auto small_png = base64_encode(zorv_test::encode_png(noise(64), zorv_test::PngLayout::Rgb8));
    const std::string head = R"({"filename":"bench.png","png_base64":")" + small_png + R"(","padding":)";
    const auto room = largest - head.size() - 1;  // beside the closing brace
    std::string numbers = head + "[";
    while (numbers.size() + 8 + 3 <= largest) numbers += "1234567,";
    numbers += "0]}";
    const auto padded_png = [&] {
      auto png = zorv_test::encode_png(noise(256), zorv_test::PngLayout::Rgb8);
      png.resize((largest - 64) / 4 * 3, '\0');  // bytes after the end chunk, which decoders skip
      return R"({"filename":"bench.png","png_base64":")" + base64_encode(png) + R"("})";
    }();
    const std::string bodies[] = {padded_png, head + std::string(room / 2, '[') + std::string(room / 2, ']') + "}",
                                  numbers};
    ServingDaemon daemon(binary);
    run_clients(daemon, vectorize_body(noise(64)), 8, 1);  // eight workers started
    const double idle = daemon.tree_rss_mib();
    PeakSampler sampler(daemon);
    std::atomic<int> left{8}, converted{0}, refusals{0};
    std::vector<std::thread> posts;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
      posts.emplace_back([&, i] {
        httplib::Client http("127.0.0.1", daemon.port());
        http.set_read_timeout(600);
        for (const auto until = start + 300s; std::chrono::steady_clock::now() < until;) {
          const auto res =
              http.Post("/v1/vectorize", {{"X-Mivo-Gui-Session", daemon.token()}}, bodies[i % 3], "application/json");
          if (res && res->status == 503) {
            ++refusals;
            std::this_thread::sleep_for(1s);
            continue;
          }
          if (res && res->status != 200) std::printf("  (status %d: %s)\n", res->status, res->body.c_str());
          converted += res && res->status == 200;
          break;
        }
        --left;
      });
    }
    const auto latency = probe_while(
        daemon.port(), [&] { return left > 0; }, 100000);
    for (auto& t : posts) t.join();
    std::printf("peak RSS, %-50s %7.0f MiB (idle, 8 workers: %.0f)  %d of 8 converted in %.1f s, %d times 503\n",
                "8 bodies of 64 MiB at once", sampler.peak(), idle, converted.load(), seconds_since(start),
                refusals.load());
    print_latency("/health, during those 8", latency);
  }
  if (wanted("steady")) {
    ServingDaemon daemon(binary);
    for (int i = 0; i < 2; ++i) daemon.vectorize(noise_body);
    const double after_two = daemon.tree_rss_mib();
    for (int i = 2; i < 20; ++i) daemon.vectorize(noise_body);
    const double after_twenty = daemon.tree_rss_mib();
    std::printf("RSS after 2 conversions %.0f MiB, after 20 %.0f MiB: %+.0f MiB\n", after_two, after_twenty,
                after_twenty - after_two);
  }
  if (wanted("parallel")) {
    // Eight 400x400 colour-noise conversions at once against the same eight one after another.
    const auto body = vectorize_body(noise(400));
    ServingDaemon daemon(binary);
    daemon.vectorize(body);  // workers started, libraries loaded
    const auto [serial, serial_ok] = run_clients(daemon, body, 1, 8);
    const auto [parallel, parallel_ok] = run_clients(daemon, body, 8, 1);
    std::printf("8 x 400x400 noise: one after another %.2f s (%d ok), at once %.2f s (%d ok): %.2fx as fast\n", serial,
                serial_ok, parallel, parallel_ok, serial / parallel);
  }
  if (wanted("clients")) {
    const struct {
      const char* what;
      std::string body;
    } kinds[] = {
        {"flat art 1024x1024 (4 colour bands)",
         vectorize_body(zorv_test::make_image(1024, 1024,
                                              [](auto x, auto y) {
                                                return pack_rgba(static_cast<std::uint8_t>(x / 256 * 60),
                                                                 static_cast<std::uint8_t>(y / 512 * 90), 40, 255);
                                              }))},
        {"pixel art 512x512 (6 colours)", vectorize_body(pixel_art(512))},
        {"noise 400x400", vectorize_body(noise(400))},
    };
    for (const auto& kind : kinds) {
      ServingDaemon daemon(binary);
      daemon.vectorize(kind.body);
      double one = 0;
      std::printf("%-38s", kind.what);
      for (const int clients : {1, 2, 4, 8, 16}) {
        const auto [seconds, ok] = run_clients(daemon, kind.body, clients, 2);
        const double per_second = ok / seconds;
        if (clients == 1) one = per_second;
        std::printf("  %2d: %6.1f/s (%.1fx)", clients, per_second, per_second / one);
      }
      std::printf("\n");
    }
  }
  if (wanted("icons") && !icon_dir.empty()) {
    // Each small icon alone over HTTP, the median of all requests.
    std::vector<std::string> bodies;
    for (const auto& file : std::filesystem::directory_iterator(icon_dir)) {
      bodies.push_back(nlohmann::json{{"png_base64", base64_encode(zorv_test::read_file(file.path()))},
                                      {"filename", file.path().filename().string()}}
                           .dump());
    }
    ServingDaemon daemon(binary);
    for (const auto& body : bodies) daemon.vectorize(body);
    std::vector<double> times;
    int ok = 0;
    for (int round = 0; round < 5; ++round) {
      for (const auto& body : bodies) {
        const auto start = std::chrono::steady_clock::now();
        ok += daemon.vectorize(body) == 200;
        times.push_back(seconds_since(start) * 1000);
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("small icons alone (%zu icons x 5): median %.2f ms, p90 %.2f ms, %d ok\n", bodies.size(),
                times[times.size() / 2], times[times.size() * 9 / 10], ok);
  }
  if (wanted("unread")) {
    // A client that posts large conversions for 45 s and never reads a reply.
    const auto body = vectorize_body(noise(1024));
    ServingDaemon daemon(binary);
    PeakSampler sampler(daemon);
    const auto until = std::chrono::steady_clock::now() + 45s;
    std::atomic<int> sent{0};
    std::thread poster([&] {
      std::vector<std::unique_ptr<zorv_test::RawClient>> open;
      const std::string request =
          "POST /v1/vectorize HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon.port()) +
          "\r\nX-Mivo-Gui-Session: " + daemon.token() +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      while (std::chrono::steady_clock::now() < until) {
        auto client = std::make_unique<zorv_test::RawClient>(daemon.port());
        if (!client->connected()) continue;
        client->send_text(request);
        open.push_back(std::move(client));
        ++sent;
        std::this_thread::sleep_for(200ms);
      }
    });
    const auto latency = probe_while(
        daemon.port(), [&] { return std::chrono::steady_clock::now() < until; }, 100000);
    poster.join();
    std::printf("peak RSS, %-50s %7.0f MiB  (%d requests)\n", "45 s of 1024x1024 noise, replies never read",
                sampler.peak(), sent.load());
    print_latency("/health, during those 45 s", latency);
  }
  std::printf(
      "goals: /health p99 < 50 ms under load, none failed (answered within 2 s) past the cap; +<= 50 MiB from 2 to 20 "
      "conversions; peak < 2048 MiB; 8 at once >= 5x\n");
  return 0;
}
