// Conversions in worker processes (the real mivo-daemon in its worker mode,
// driven by an in-process daemon): a worker that dies or runs out of its
// memory limit fails only its own job, and the next job gets a worker again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/base64.hpp"
#include "running_daemon.hpp"
#include "zorv_test/child_process.hpp"
#include "zorv_test/png_fixture.hpp"

namespace zorv_mivo::daemon {
namespace {

using namespace std::chrono_literals;
using testing::RunningDaemon;

Limits worker_limits(unsigned threads) {
  Limits limits;
  limits.conversion_threads = threads;
  limits.workers.program = MIVO_DAEMON_PATH;
  return limits;
}

// This process's children that run as conversion workers.
std::vector<pid_t> worker_pids() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent != getpid() || state == 'Z') continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    if (args.find("--conversion-worker") != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Whether a message waits unread in the worker's end of its socket pair
// (descriptor 3), looked at through a copy of that descriptor.
bool message_waiting(pid_t worker) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  if (pidfd < 0) return false;
  const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 3, 0));
  close(pidfd);
  if (fd < 0) return false;
  int bytes = 0;
  ioctl(fd, FIONREAD, &bytes);
  close(fd);
  return bytes > 0;
}

// Generous: the machine may be busy, and each condition holds soon on an idle one.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// The state letter of a process in /proc (T once a stop signal has taken hold).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Stops a worker and waits until it is stopped: a stop signal takes hold only
// once the process runs again, and until then it could still take a job.
bool stop_worker(pid_t worker) {
  return kill(worker, SIGSTOP) == 0 && eventually([worker] { return process_state(worker) == 'T'; });
}

std::string body_of(const Image& image) {
  return nlohmann::json{{"png_base64", base64_encode(zorv_test::encode_png(image, zorv_test::PngLayout::Rgba8))},
                        {"filename", "w.png"}}
      .dump();
}

std::string noise_body(std::uint32_t side) {
  return body_of(zorv_test::make_image(side, side, [side](std::uint32_t x, std::uint32_t y) {
    const auto v = zorv_test::pixel_hash(y * side + x);
    return pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), 255);
  }));
}

struct Answer {
  int status = 0;
  nlohmann::json body;
};

Answer vectorize(const RunningDaemon& daemon, const std::string& body) {
  auto http = daemon.client();
  http.set_read_timeout(120);
  const auto res = http.Post("/v1/vectorize", daemon.session(), body, "application/json");
  if (!res) return {};
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

bool converted(const Answer& answer) {
  return answer.status == 200 && answer.body.is_object() && answer.body["exact_match"]["passed"] == true;
}

TEST(ConversionWorkers, AWorkerKilledMidJobFailsThatJobAloneAndIsReplaced) {
  RunningDaemon daemon(false, worker_limits(1));
  const auto body = noise_body(24);
  ASSERT_TRUE(converted(vectorize(daemon, body)));
  const auto first = worker_pids();
  ASSERT_EQ(first.size(), 1u) << "one conversion thread, one worker, kept for the next job";
  // Stopped, the worker holds the next job for as long as the test wants.
  ASSERT_TRUE(stop_worker(first[0]));
  auto killed = std::async(std::launch::async, [&] { return vectorize(daemon, body); });
  const bool handed = eventually([&] { return message_waiting(first[0]); });
  // Killed either way, so that a failure below cannot leave the job waiting on a stopped worker.
  ASSERT_EQ(kill(first[0], SIGKILL), 0);
  ASSERT_TRUE(handed) << "the job is handed to the worker";
  const auto answer = killed.get();
  EXPECT_EQ(answer.status, 500);
  ASSERT_TRUE(answer.body.is_object());
  EXPECT_NE(answer.body["error"].get<std::string>().find("signal 9"), std::string::npos) << answer.body.dump();

  EXPECT_TRUE(converted(vectorize(daemon, body))) << "the next job gets a new worker";
  const auto second = worker_pids();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  // Killed while idle, a worker takes no job down with it.
  ASSERT_EQ(kill(second[0], SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return worker_pids().empty(); }));
  EXPECT_TRUE(converted(vectorize(daemon, body)));
}

TEST(ConversionWorkers, AJobOverItsMemoryLimitFailsWith413WhileTheJobBesideItConverts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when it is refused memory instead of throwing";
#endif
  auto limits = worker_limits(2);
  limits.workers.memory_cap = 48 * MiB;   // a small job fits, these do not
  limits.conversion_budget = 4096 * MiB;  // both run at once
  RunningDaemon daemon(false, limits);
  const struct {
    const char* what;
    std::string body;
  } heavy[] = {
      // Fails in the daemon's own code (the decoded image alone is 100 MB).
      {"flat 5000x5000",
       body_of(zorv_test::make_image(5000, 5000, [](auto, auto) { return pack_rgba(9, 9, 9, 255); }))},
      // Gets further, into the renderer, which aborts when it is refused memory.
      {"checkerboard 1024x1024", body_of(zorv_test::make_image(1024, 1024,
                                                               [](auto x, auto y) {
                                                                 return (x + y) % 2 ? pack_rgba(0, 0, 0, 255)
                                                                                    : pack_rgba(255, 255, 255, 255);
                                                               }))},
  };
  const auto small = noise_body(32);
  for (const auto& row : heavy) {
    auto over = std::async(std::launch::async, [&] { return vectorize(daemon, row.body); });
    auto beside = std::async(std::launch::async, [&] { return vectorize(daemon, small); });
    const auto answer = over.get();
    EXPECT_EQ(answer.status, 413) << row.what << ": " << answer.body.dump();
    ASSERT_TRUE(answer.body.is_object()) << row.what;
    EXPECT_NE(answer.body["error"].get<std::string>().find("limit of 48 MiB"), std::string::npos)
        << row.what << ": " << answer.body.dump();
    EXPECT_TRUE(converted(beside.get())) << row.what;
    EXPECT_TRUE(converted(vectorize(daemon, small))) << "after " << row.what;
  }
}

TEST(ConversionWorkers, AJobStillRunningWhenTheGraceEndsIsKilledSoTheDaemonEnds) {
  auto limits = worker_limits(1);
  limits.shutdown_grace = 50ms;
  std::optional<RunningDaemon> daemon(std::in_place, false, limits);
  const auto body = noise_body(24);
  ASSERT_TRUE(converted(vectorize(*daemon, body)));
  const auto workers = worker_pids();
  ASSERT_EQ(workers.size(), 1u);
  // Stopped, the worker cannot finish its job within any grace.
  ASSERT_TRUE(stop_worker(workers[0]));
  auto abandoned = std::async(std::launch::async, [&] { return vectorize(*daemon, body); });
  const bool handed = eventually([&] { return message_waiting(workers[0]); });
  daemon.reset();  // stops, waits out the grace and joins: returns only once the worker is gone
  const auto answer = abandoned.get();
  EXPECT_TRUE(handed) << "the job is handed to the worker";
  // The killed job's 500 goes out if the serving threads still run when it
  // comes back, else its client sees the connection close.
  EXPECT_TRUE(answer.status == 0 || answer.status == 500) << answer.status;
  EXPECT_TRUE(worker_pids().empty());
}

TEST(ConversionWorkers, IdleWorkersEndAndANewJobStartsOneAgain) {
  auto limits = worker_limits(2);
  limits.workers.idle_exit = 100ms;
  RunningDaemon daemon(false, limits);
  const auto body = noise_body(16);
  ASSERT_TRUE(converted(vectorize(daemon, body)));
  EXPECT_TRUE(eventually([] { return worker_pids().empty(); })) << "an idle worker gives its memory back";
  EXPECT_TRUE(converted(vectorize(daemon, body)));
}

// Four cores, and a band so cheap that a small image's verification is split.
Limits banded_limits() {
  auto limits = worker_limits(4);
  limits.workers.band_fixed_bytes = 1;
  return limits;
}

std::string noise_with_alpha_body(std::uint32_t side) {
  return body_of(zorv_test::make_image(side, side, [side](std::uint32_t x, std::uint32_t y) {
    const auto v = zorv_test::pixel_hash(y * side + x);
    return pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24));
  }));
}

TEST(ConversionWorkers, ALargeJobsBandsAreCheckedInFurtherWorkersWithTheWholeDocumentsVerdict) {
  auto whole_limits = worker_limits(4);
  whole_limits.workers.band_fixed_bytes = std::uint64_t{1} << 40;  // never split
  const struct {
    const char* what;
    std::string body;
  } images[] = {{"noise", noise_body(64)}, {"noise with partial alpha", noise_with_alpha_body(64)}};
  for (const auto& image : images) {
    Answer whole;
    {
      RunningDaemon daemon(false, whole_limits);
      whole = vectorize(daemon, image.body);
      EXPECT_EQ(worker_pids().size(), 1u) << image.what;
    }
    ASSERT_EQ(whole.status, 200) << image.what << ": " << whole.body.dump();
    RunningDaemon daemon(false, banded_limits());
    const auto banded = vectorize(daemon, image.body);
    ASSERT_EQ(banded.status, 200) << image.what << ": " << banded.body.dump();
    EXPECT_EQ(worker_pids().size(), 4u) << image.what << ": one job and a band worker on each other core";
    EXPECT_EQ(banded.body["exact_match"], whole.body["exact_match"]) << image.what;
    EXPECT_EQ(banded.body["artifacts"], whole.body["artifacts"]) << image.what << ": the same documents";
  }
}

TEST(ConversionWorkers, ABandWorkerKilledMidBandFailsThatJobAlone) {
  RunningDaemon daemon(false, banded_limits());
  const auto body = noise_body(64);
  ASSERT_TRUE(converted(vectorize(daemon, body)));
  const auto workers = worker_pids();
  ASSERT_GT(workers.size(), 1u) << "the job's worker and its band workers, kept for the next job";
  // Stopped, the workers hold the job and then its bands for as long as the test wants.
  for (const auto pid : workers) ASSERT_TRUE(stop_worker(pid));
  auto failed = std::async(std::launch::async, [&] { return vectorize(daemon, body); });
  // Gone before `failed`: whatever fails below, no stopped worker keeps the job waiting.
  const std::unique_ptr<const void, std::function<void(const void*)>> continue_all(&workers, [&workers](const void*) {
    for (const auto pid : workers) kill(pid, SIGCONT);
  });
  const auto given = [&](auto skip) {
    pid_t found = 0;
    eventually([&] {
      for (const auto pid : workers) {
        if (pid != skip && message_waiting(pid)) found = pid;
      }
      return found != 0;
    });
    return found;
  };
  const pid_t job_worker = given(0);
  ASSERT_NE(job_worker, 0) << "the job is handed to a worker";
  ASSERT_EQ(kill(job_worker, SIGCONT), 0);
  const pid_t band_worker = given(job_worker);
  ASSERT_NE(band_worker, 0) << "bands are handed to another worker";
  ASSERT_EQ(kill(band_worker, SIGKILL), 0);
  for (const auto pid : workers) kill(pid, SIGCONT);
  const auto answer = failed.get();
  EXPECT_EQ(answer.status, 500);
  ASSERT_TRUE(answer.body.is_object());
  EXPECT_NE(answer.body["error"].get<std::string>().find("signal 9"), std::string::npos) << answer.body.dump();

  EXPECT_TRUE(converted(vectorize(daemon, body))) << "the next job converts, with bands again";
  EXPECT_GT(worker_pids().size(), 1u);
}

TEST(ConversionWorkers, TheWorkerModeStartedByHandEndsAtOnce) {
  const auto run = zorv_test::run({MIVO_DAEMON_PATH, "--conversion-worker"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("mivo-daemon starts itself"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zorv_mivo::daemon
