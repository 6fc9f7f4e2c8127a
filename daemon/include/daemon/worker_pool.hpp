#pragma once
// Conversion workers as the daemon sees them: started on demand, one job at
// a time each, reused, and let go after a while without work. A worker that
// dies fails only the job it ran; the next job gets a new one. A large job's
// verification is shared out in bands to further workers, while cores (at
// most `processes` workers at work) and the memory budget allow.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/limits.hpp"
#include "daemon/memory_budget.hpp"
#include "daemon/outcome.hpp"
#include "daemon/shared_memory.hpp"

namespace zorv_mivo::daemon {

namespace worker_protocol {
struct Report;
}

// The documents of a finished job, readable while `owner` lives.
struct Converted {
  bool passed = false;
  std::string_view svg;
  std::string_view pdf;
  std::shared_ptr<const void> owner;
};

// Told the rectangle and colour counts once stage 1 is done.
using OnPrepared = std::function<void(std::uint64_t rects, std::uint64_t colours)>;

class WorkerPool {
 public:
  WorkerPool(WorkerSettings settings, unsigned processes, std::shared_ptr<MemoryBudget> budget);
  // Lets every idle worker go and waits for it to end; call once no job runs.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs both stages of the job for `png` in a worker, blocking the caller.
  // `first_peak` is the peak predicted before the rectangles are known.
  Outcome<Converted> convert(const SharedMemory& png, std::uint64_t max_rects, std::uint64_t first_peak,
                             const OnPrepared& on_prepared);
  // Kills the workers that run a job now, so that their callers return at
  // once with an error, and refuses jobs from then on: for a daemon whose
  // shutdown grace has run out.
  void kill_running();

 private:
  class Worker;
  struct Idle {
    std::unique_ptr<Worker> worker;
    std::chrono::steady_clock::time_point since;
  };

  Outcome<Converted> convert_in_worker(const SharedMemory& png, std::uint64_t max_rects, std::uint64_t first_peak,
                                       const OnPrepared& on_prepared);
  struct Helpers {
    std::vector<std::unique_ptr<Worker>> workers;
    std::optional<Reservation> memory;
  };
  Outcome<bool> check_bands(const worker_protocol::Report& asked, int input);
  Helpers take_helpers(const worker_protocol::Report& asked);
  std::pair<unsigned, bool> take_cores(unsigned wanted);
  void give_back_cores(unsigned count);
  Outcome<std::unique_ptr<Worker>> acquire();
  void release(std::unique_ptr<Worker> worker);
  void let_idle_ones_go(std::stop_token stop);

  const WorkerSettings settings_;
  const unsigned processes_;
  const std::shared_ptr<MemoryBudget> budget_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Idle> idle_;  // most recently used last
  std::vector<Worker*> running_;
  unsigned working_ = 0;  // workers at work or about to be, for jobs and for bands
  bool killing_ = false;
  std::jthread reaper_;  // last: stopped and joined before the rest goes
};

}  // namespace zorv_mivo::daemon
