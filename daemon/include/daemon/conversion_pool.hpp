#pragma once
// Runs conversions on their own threads, off the serving threads, and admits
// each into the conversion budget only while its predicted peak fits beside
// everything the budget already holds (running jobs, replies, the stored job).
// With worker settings each thread hands its job's stages to a worker
// process; without, it runs the engine itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "daemon/engine.hpp"
#include "daemon/job_store.hpp"
#include "daemon/memory_budget.hpp"
#include "daemon/worker_pool.hpp"

namespace zorv_mivo::daemon {

using ConversionDone = std::function<void(Outcome<std::shared_ptr<const PublishedJob>>)>;

struct PoolSettings {
  unsigned threads = 1;
  std::uint64_t max_rectangles = 0;
  std::optional<WorkerSettings> workers;  // stages 1 and 2 in worker processes
};

class ConversionPool {
 public:
  class Job;
  using Ticket = std::shared_ptr<Job>;

  ConversionPool(Engine engine, JobStore& jobs, std::shared_ptr<MemoryBudget> budget, PoolSettings settings);
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Queues the conversion of a POST /v1/vectorize body; `upload` is the
  // share of the upload budget the body holds until it is decoded. `done`
  // runs once, on a conversion thread, unless the job is cancelled first.
  Ticket submit(std::string body, Reservation upload, ConversionDone done);
  // Takes a job off the queue if it has not started; a started one runs on.
  void cancel(const Ticket& ticket);
  // Drops every queued job (their `done` gets a 503), takes no more, and
  // waits up to `grace` for the running ones; true when none runs any more.
  // Jobs in worker processes that still run then are killed.
  bool shut_down(std::chrono::milliseconds grace);

 private:
  void work();
  // Queues `job` on `queue` and wakes a worker; when stopping, finishes it as dropped.
  void enqueue(std::deque<std::shared_ptr<Job>>& queue, const std::shared_ptr<Job>& job);
  std::shared_ptr<Job> next_job(std::unique_lock<std::mutex>& lock);
  void run(const std::shared_ptr<Job>& job);
  void decode(const std::shared_ptr<Job>& job);
  void convert(Job& job);
  Outcome<Converted> run_stages(Job& job);

  const Engine engine_;
  JobStore& jobs_;
  const std::shared_ptr<MemoryBudget> budget_;
  const PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> to_read_;   // bodies not yet decoded
  std::deque<std::shared_ptr<Job>> to_admit_;  // decoded, waiting for their budget share, oldest first
  unsigned running_ = 0;                       // jobs holding a conversion share
  unsigned busy_ = 0;                          // threads inside a job
  bool stopping_ = false;
  std::unique_ptr<WorkerPool> workers_;
  std::vector<std::thread> threads_;
};

}  // namespace zorv_mivo::daemon
