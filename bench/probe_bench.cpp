// One healthy daemon probe (GET /health, then GET /v1/status) against a
// loopback server, beside a bare libcurl GET pair to the same server; prints
// the ratio of the medians. Goal: the probe costs at most 1.3x the pair.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "launcher/probe.hpp"
#include "zorv_test/loopback.hpp"
#include "zorv_test/scoped_env.hpp"
#include "zorv_test/temp_dir.hpp"

namespace {

const char* IDENTITY = R"({"ok":true,"product":"zorv-mivo","desktop_protocol":1})";

// The daemon stand-in, serving for the whole run.
class Daemon {
 public:
  Daemon() {
    server_.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(IDENTITY, "application/json");
    });
    server_.server().Get("/v1/status", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    if (!server_.start()) throw std::runtime_error("cannot bind a loopback port");
  }
  std::string base() const { return server_.base_url(); }

 private:
  zorv_test::LoopbackServer server_;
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
  const zorv_test::TempHome home;
  home.write_token("bench-token\n");
  const zorv_test::ScopedEnv home_env("MIVO_GUI_HOME", home.home().string());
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
  return 0;
}
