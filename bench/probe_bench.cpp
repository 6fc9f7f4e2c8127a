// One healthy daemon probe (GET /health, then GET /v1/status) against a
// loopback server, beside a bare libcurl GET pair to the same server; prints
// the ratio of the medians. Goal: the probe costs at most 1.3x the pair.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "launcher/probe.hpp"

namespace {

const char* IDENTITY = R"({"ok":true,"product":"zorv-mivo","desktop_protocol":1})";

// The daemon stand-in, serving for the whole run.
struct Daemon {
  Daemon() {
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(IDENTITY, "application/json");
    });
    server.Get("/v1/status", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Daemon() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  httplib::Server server;
  int port = 0;
  std::thread thread;
};

Daemon& daemon() {
  static Daemon instance;
  return instance;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same two requests with nothing but libcurl's easy interface.
void bare_get(const std::string& url, curl_slist* headers) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1000L);
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
}

void BM_HealthyProbe(benchmark::State& state) {
  const std::string base = daemon().base();
  for (auto _ : state) {
    auto outcome = zorv_mivo::health_ok(false, base);
    if (outcome.kind() != zorv_mivo::ProbeOutcome::Kind::healthy) state.SkipWithError("probe not healthy");
    benchmark::DoNotOptimize(outcome);
  }
}

void BM_BareCurlPair(benchmark::State& state) {
  const std::string base = daemon().base();
  curl_slist* headers = curl_slist_append(nullptr, "X-Mivo-Gui-Session: bench-token");
  for (auto _ : state) {
    bare_get(base + "/health", nullptr);
    bare_get(base + "/v1/status", headers);
  }
  curl_slist_free_all(headers);
}

BENCHMARK(BM_HealthyProbe)->Repetitions(10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareCurlPair)->Repetitions(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Console output as usual, keeping each benchmark's median for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The probe reads the session token from here on every call.
  const auto home = std::filesystem::temp_directory_path() / ("probe-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / "gui-session") << "bench-token\n";
  ::setenv("MIVO_GUI_HOME", home.c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto probe = reporter.medians.find("BM_HealthyProbe"), pair = reporter.medians.find("BM_BareCurlPair");
  if (probe != reporter.medians.end() && pair != reporter.medians.end() && pair->second > 0) {
    std::printf("median probe %.1f us, median bare pair %.1f us, ratio %.2fx (goal <= 1.30x)\n", probe->second,
                pair->second, probe->second / pair->second);
  }
  std::filesystem::remove_all(home);
  return 0;
}
