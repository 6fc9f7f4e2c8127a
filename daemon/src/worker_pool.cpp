#include "daemon/worker_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/handles.hpp>
#include <boost/process/io.hpp>
#include <boost/process/posix.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/band_check.hpp"
#include "daemon/conversion_worker.hpp"
#include "worker_protocol.hpp"

namespace zorv_mivo::daemon {
namespace {

namespace bp = boost::process;
using worker_protocol::JobOrder;
using worker_protocol::Report;

std::string ending(int status) {
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + ", " + strsignal(WTERMSIG(status));
  }
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "no exit status";
}

}  // namespace

// One worker process and the daemon's end of its socket pair.
class WorkerPool::Worker {
 public:
  static Outcome<std::unique_ptr<Worker>> start(const std::string& program) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return zorv::unexpected(ApiError{500, std::string("cannot start a conversion process: ") + strerror(errno)});
    }
    int theirs = pair[1];
    if (theirs == worker_protocol::SOCKET_FD) {
      // dup2 onto itself would leave it closed on exec.
      theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, worker_protocol::SOCKET_FD + 1);
      close(pair[1]);
    }
    std::error_code ec;
    // Boost.Process keeps the descriptors to inherit in the one global
    // limit_handles object: two starts at once would write it together.
    static std::mutex starting;
    std::unique_lock one_at_a_time(starting);
    // Only the socket reaches the worker (its standard streams are the null
    // device, as the daemon writes nothing), never the daemon's listening
    // socket or its clients' connections.
    bp::child process(bp::exe = program, bp::args = {std::string(WORKER_FLAG)},
                      bp::posix::fd.bind(worker_protocol::SOCKET_FD, theirs),
                      bp::std_in<bp::null, bp::std_out> bp::null, bp::std_err > stderr, bp::limit_handles, ec);
    close(theirs);
    if (ec) {
      close(pair[0]);
      return zorv::unexpected(ApiError{500, "cannot start a conversion process: " + ec.message()});
    }
    return std::unique_ptr<Worker>(new Worker(std::move(process), pair[0]));
  }

  ~Worker() {
    close(socket_);  // a worker ends when its socket does
    std::error_code ignored;
    process_.wait(ignored);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool broken() const { return broken_; }

  // The process is signalled only until it has been waited for, so a pid
  // that the system has handed on is never hit.
  void kill_now() {
    std::lock_guard lock(reaping_);
    if (!waited_) kill(process_.id(), SIGKILL);
  }

  // An idle worker says nothing, so a readable or hung-up socket means it
  // ended while waiting (killed from outside).
  bool ended_while_idle() const {
    pollfd socket{socket_, POLLIN | POLLRDHUP, 0};
    return poll(&socket, 1, 0) != 0;
  }

  using OnBands = std::function<Outcome<bool>(const Report& asked, int input)>;

  Outcome<Converted> run(const SharedMemory& png, const JobOrder& order, const OnPrepared& on_prepared,
                         const OnBands& on_bands) {
    if (!worker_protocol::send_message(socket_, &order, sizeof order, png.fd())) return ended();
    for (;;) {
      Report report;
      int fd = -1;
      if (!worker_protocol::receive_message(socket_, &report, sizeof report, fd)) return ended();
      switch (report.kind) {
        case Report::PREPARED: on_prepared(report.rects, report.colours); break;
        case Report::FAILED: {
          const bool valid = report.status >= 400 && report.status <= 599;
          ApiError error{valid ? report.status : 500, std::string(report.text())};
          if (report.ending != 0) ended();
          return zorv::unexpected(std::move(error));
        }
        case Report::CONVERTED: return documents(report, fd);
        case Report::BANDS: {
          auto checked = on_bands(report, fd);
          if (!checked) return abandon(checked.error());
          JobOrder answer;
          answer.kind = JobOrder::BANDS_CHECKED;
          answer.passed = *checked ? 1 : 0;
          // A worker that ended meanwhile (over its limit) left its last
          // report or none: the next receive tells.
          worker_protocol::send_message(socket_, &answer, sizeof answer);
          break;
        }
        default:
          if (fd >= 0) close(fd);
          return ended();
      }
    }
  }

  // Hands this worker bands to check (`input` stays the caller's).
  Outcome<void> order_bands(const JobOrder& order, int input) {
    if (worker_protocol::send_message(socket_, &order, sizeof order, input)) return {};
    return ended();
  }

  // Whether the bands this worker checked passed.
  Outcome<bool> bands_verdict() {
    Report report;
    int fd = -1;
    if (!worker_protocol::receive_message(socket_, &report, sizeof report, fd)) return ended();
    if (fd >= 0) close(fd);
    if (report.kind == Report::CHECKED) return report.passed != 0;
    if (report.kind != Report::FAILED) return ended();
    const bool valid = report.status >= 400 && report.status <= 599;
    ApiError error{valid ? report.status : 500, std::string(report.text())};
    if (report.ending != 0) ended();
    return zorv::unexpected(std::move(error));
  }

 private:
  Worker(bp::child process, int socket) : process_(std::move(process)), socket_(socket) {}

  Outcome<Converted> documents(const Report& report, int fd) {
    if (fd < 0) return ended();
    auto mapped = SharedMemory::adopt(fd, report.svg_bytes + report.pdf_bytes);
    if (!mapped) return zorv::unexpected(mapped.error());
    auto owner = std::make_shared<SharedMemory>(*std::move(mapped));
    const auto text = owner->view();
    return Converted{report.passed != 0, text.substr(0, report.svg_bytes), text.substr(report.svg_bytes), owner};
  }

  // The job fails with `error` while this worker still runs it: the worker is
  // killed and not used again.
  zorv::unexpected<ApiError> abandon(ApiError error) {
    kill_now();
    ended();
    return zorv::unexpected(std::move(error));
  }

  // The worker died (or broke the protocol, and ends with its socket): it is not used again.
  zorv::unexpected<ApiError> ended() {
    broken_ = true;
    shutdown(socket_, SHUT_RDWR);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(process_.id()), &info, WEXITED | WNOWAIT);  // ended, not yet reaped
    {
      std::lock_guard lock(reaping_);
      waited_ = true;
    }
    std::error_code ec;
    process_.wait(ec);
    return zorv::unexpected(
        ApiError{500, "the conversion process ended unexpectedly (" + ending(process_.native_exit_code()) + ")"});
  }

  bp::child process_;
  const int socket_;
  bool broken_ = false;
  std::mutex reaping_;
  bool waited_ = false;  // guarded by reaping_
};

WorkerPool::WorkerPool(WorkerSettings settings, unsigned processes, std::shared_ptr<MemoryBudget> budget)
    : settings_(std::move(settings)),
      processes_(std::max(1u, processes)),
      budget_(std::move(budget)),
      reaper_([this](std::stop_token stop) { let_idle_ones_go(stop); }) {}

WorkerPool::~WorkerPool() = default;

Outcome<Converted> WorkerPool::convert(const SharedMemory& png, std::uint64_t max_rects, std::uint64_t first_peak,
                                       const OnPrepared& on_prepared) {
  {
    // Other jobs' bands may hold every core for a while.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return killing_ || working_ < processes_; });
    if (killing_) return zorv::unexpected(ApiError{503, "the daemon is shutting down"});
    ++working_;
  }
  auto result = convert_in_worker(png, max_rects, first_peak, on_prepared);
  give_back_cores(1);
  return result;
}

Outcome<Converted> WorkerPool::convert_in_worker(const SharedMemory& png, std::uint64_t max_rects,
                                                 std::uint64_t first_peak, const OnPrepared& on_prepared) {
  auto worker = acquire();
  if (!worker) return zorv::unexpected(worker.error());
  JobOrder order;
  order.png_bytes = png.size();
  order.max_rects = max_rects;
  order.first_peak = first_peak;
  order.memory_margin = settings_.memory_margin;
  order.memory_cap = settings_.memory_cap;
  order.processes = processes_;
  order.band_fixed_bytes = settings_.band_fixed_bytes;
  Worker* const running = worker->get();
  {
    std::lock_guard lock(mutex_);
    if (killing_) return zorv::unexpected(ApiError{503, "the daemon is shutting down"});
    running_.push_back(running);
  }
  auto result = running->run(png, order, on_prepared,
                             [this](const Report& asked, int input) { return check_bands(asked, input); });
  {
    std::lock_guard lock(mutex_);
    std::erase(running_, running);
  }
  release(*std::move(worker));
  return result;
}

// The job's worker checks bands itself and the helpers join in. True when
// the bands the helpers checked passed (or none joined); an error when one of
// them failed, which fails the job.
Outcome<bool> WorkerPool::check_bands(const Report& asked, int input) {
  const std::unique_ptr<int, void (*)(int*)> input_closed(&input, [](int* fd) {
    if (*fd >= 0) close(*fd);
  });
  if (input < 0 || asked.shape.bands < 2)
    return zorv::unexpected(ApiError{500, "the conversion process sent no bands"});
  auto helpers = take_helpers(asked);
  JobOrder order;
  order.kind = JobOrder::CHECK_BANDS;
  order.memory_margin = settings_.memory_margin;
  order.memory_cap = settings_.memory_cap;
  order.band_peak = asked.band_peak;
  order.shape = asked.shape;
  std::vector<Outcome<void>> ordered;
  for (const auto& worker : helpers.workers) ordered.push_back(worker->order_bands(order, input));
  Outcome<bool> verdict = true;
  for (std::size_t i = 0; i < helpers.workers.size(); ++i) {
    auto checked = ordered[i] ? helpers.workers[i]->bands_verdict() : zorv::unexpected(ordered[i].error());
    if (!checked && verdict) verdict = zorv::unexpected(checked.error());
    if (checked && verdict) *verdict = *verdict && *checked;
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& worker : helpers.workers) std::erase(running_, worker.get());
  }
  const auto joined = static_cast<unsigned>(helpers.workers.size());
  for (auto& worker : helpers.workers) release(std::move(worker));
  give_back_cores(joined);
  return verdict;
}

// Workers for a job's bands beside its first: as many as the job has such
// bands, as free cores and the memory budget allow. The band memory file,
// what bands load beyond the whole document and each added process's
// libraries are reserved beside the job's share, which already covers its
// surface and parsing the document once.
WorkerPool::Helpers WorkerPool::take_helpers(const Report& asked) {
  const BandShape& shape = asked.shape;
  const auto [taken, alone] = take_cores(static_cast<unsigned>(std::min<std::uint64_t>(shape.bands - 1, processes_)));
  const auto band_bytes = [&](unsigned count) {
    return shape.total() + asked.band_overlap + count * BAND_PROCESS_BYTES;
  };
  Helpers helpers;
  unsigned count = taken;
  // A job alone at work may have been admitted beyond the budget, as the only
  // way forward: its bands go with it.
  if (alone && count > 0) helpers.memory = budget_->reserve_anyway(band_bytes(count));
  for (; count > 0 && !helpers.memory; --count) {
    helpers.memory = budget_->try_reserve(band_bytes(count));
    if (helpers.memory) break;
    give_back_cores(1);
  }
  for (unsigned i = 0; i < count; ++i) {
    auto worker = acquire();
    if (worker) helpers.workers.push_back(*std::move(worker));
  }
  give_back_cores(count - static_cast<unsigned>(helpers.workers.size()));
  std::lock_guard lock(mutex_);
  for (const auto& worker : helpers.workers) {
    running_.push_back(worker.get());
    if (killing_) worker->kill_now();  // the grace ran out meanwhile
  }
  return helpers;
}

// Up to `wanted` cores that no worker uses now (none while shutting down),
// for bands of a job; and whether that job's worker was the only one at work.
std::pair<unsigned, bool> WorkerPool::take_cores(unsigned wanted) {
  std::lock_guard lock(mutex_);
  const bool alone = working_ == 1;
  const unsigned taken = killing_ ? 0 : std::min(wanted, processes_ - std::min(processes_, working_));
  working_ += taken;
  return {taken, alone};
}

void WorkerPool::give_back_cores(unsigned count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  working_ -= count;
  changed_.notify_all();
}

void WorkerPool::kill_running() {
  std::lock_guard lock(mutex_);
  killing_ = true;
  for (auto* worker : running_) worker->kill_now();
  changed_.notify_all();
}

// The most recently used idle worker that still lives, else a new one; one
// that ended while idle is reaped and fails no job.
Outcome<std::unique_ptr<WorkerPool::Worker>> WorkerPool::acquire() {
  std::unique_lock lock(mutex_);
  while (!idle_.empty()) {
    auto worker = std::move(idle_.back().worker);
    idle_.pop_back();
    if (!worker->ended_while_idle()) return worker;
    lock.unlock();
    worker.reset();
    lock.lock();
  }
  lock.unlock();
  return Worker::start(settings_.program);
}

void WorkerPool::release(std::unique_ptr<Worker> worker) {
  if (worker->broken()) return;  // reaped as `worker` goes
  std::lock_guard lock(mutex_);
  idle_.push_back({std::move(worker), std::chrono::steady_clock::now()});
  changed_.notify_all();
}

// Ends the workers that have been idle for the idle time, oldest first.
void WorkerPool::let_idle_ones_go(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (idle_.empty()) {
      changed_.wait(lock, stop, [this] { return !idle_.empty(); });
      continue;
    }
    const auto due = idle_.front().since + settings_.idle_exit;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    auto worker = std::move(idle_.front().worker);
    idle_.pop_front();
    lock.unlock();
    worker.reset();
    lock.lock();
  }
}

}  // namespace zorv_mivo::daemon
