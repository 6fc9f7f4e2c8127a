#include "daemon/conversion_worker.hpp"

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "daemon/engine.hpp"
#include "daemon/limits.hpp"
#include "daemon/shared_memory.hpp"
#include "worker_protocol.hpp"

namespace zorv_mivo::daemon {
namespace {

using worker_protocol::JobOrder;
using worker_protocol::Report;

constexpr std::uint64_t TRIM_ABOVE = 64 * MiB;

bool is_daemon_socket(int fd) {
  int type = 0;
  int domain = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
  size = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && type == SOCK_SEQPACKET && domain == AF_UNIX;
}

// The report a job gets when the process aborts under its memory limit:
// librsvg and GLib abort when an allocation fails. Written before each stage,
// sent from the signal handler without allocating.
Report abort_report;
volatile sig_atomic_t limited = 0;

void on_abort(int) {
  if (limited != 0) {
    worker_protocol::send_message(worker_protocol::SOCKET_FD, &abort_report, sizeof abort_report);
  }
  // Returning lets abort() end the process with SIGABRT.
}

// Private writable memory of this process (VmData), what RLIMIT_DATA limits.
std::uint64_t data_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Libraries map their code and tables once; what a job takes beyond them is
// private writable memory, so RLIMIT_DATA bounds it where RLIMIT_AS would
// also count every library's reserved address space.
void limit_data(std::uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_DATA, &limit);
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, limit.rlim_max);
  setrlimit(RLIMIT_DATA, &limit);
  limited = 1;
}

void lift_data_limit() {
  limited = 0;
  rlimit limit{};
  getrlimit(RLIMIT_DATA, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_DATA, &limit);
}

class JobRun {
 public:
  JobRun(int socket, const JobOrder& order) : socket_(socket), order_(order), base_(data_in_use()) {}

  // Stage 1, its report, stage 2 and the documents in a memory file, each
  // stage under the memory its predicted peak allows.
  void run(std::string_view png) {
    allow(order_.first_peak);
    auto prepared = prepare_png(png, order_.max_rects);
    if (!prepared) return fail(limited_cause(prepared.error()));
    const auto& shapes = prepared->shapes;
    Report report;
    report.kind = Report::PREPARED;
    report.rects = shapes.rects.size();
    report.colours = shapes.colours.size();
    send(report);
    const ImageSize size{prepared->image.width, prepared->image.height};
    allow(predicted_peak_bytes(size, report.rects, report.colours, png.size()));
    auto conversion = finish_conversion(*prepared);
    prepared = zorv::unexpected(ApiError{});
    if (!conversion) return fail(limited_cause(conversion.error()));
    deliver(*std::move(conversion));
  }

  void fail(const ApiError& error) {
    lift_data_limit();
    Report report;
    report.status = error.status;
    report.set_text(error.message);
    send(report);
  }

  // The limit of the stage running now, in the words of a reply.
  ApiError over_limit() const {
    return {413, "the conversion needs more memory than its limit of " + std::to_string(allowed_ / MiB) + " MiB"};
  }

 private:
  // The engine's own failures (500) are the libraries' refused allocations
  // (the PNG decoder's set-up, libharu's buffers) when a limit is on.
  ApiError limited_cause(const ApiError& error) const { return error.status == 500 ? over_limit() : error; }

  void allow(std::uint64_t peak) {
    allowed_ = std::min(order_.memory_cap, peak + order_.memory_margin);
    const auto error = over_limit();
    abort_report.status = error.status;
    abort_report.ending = 1;
    abort_report.set_text(error.message);
    limit_data(base_ + allowed_);
  }

  void deliver(Conversion conversion) {
    auto out = SharedMemory::create(conversion.svg.size() + conversion.pdf.size());
    if (!out) return fail(out.error());
    auto bytes = out->bytes();
    std::copy(conversion.svg.begin(), conversion.svg.end(), bytes.begin());
    std::copy(conversion.pdf.begin(), conversion.pdf.end(), bytes.begin() + conversion.svg.size());
    lift_data_limit();
    Report report;
    report.kind = Report::CONVERTED;
    report.status = 200;
    report.svg_bytes = conversion.svg.size();
    report.pdf_bytes = conversion.pdf.size();
    report.passed = conversion.passed ? 1 : 0;
    send(report, out->fd());
  }

  void send(const Report& report, int fd = -1) { worker_protocol::send_message(socket_, &report, sizeof report, fd); }

  const int socket_;
  const JobOrder order_;
  const std::uint64_t base_;
  std::uint64_t allowed_ = 0;
};

void run_job(int socket, const JobOrder& order, int png_fd) {
  JobRun job(socket, order);
  try {
    auto png = SharedMemory::adopt(png_fd, order.png_bytes);
    if (!png) return job.fail(png.error());
    job.run(png->view());
  } catch (const std::bad_alloc&) {
    lift_data_limit();
    job.fail(job.over_limit());
  } catch (const std::system_error& e) {
    // A thread refused its stack under the limit.
    lift_data_limit();
    const bool memory =
        e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
    job.fail(memory ? job.over_limit() : ApiError{500, std::string("internal error: ") + e.what()});
  } catch (const std::exception& e) {
    job.fail(ApiError{500, std::string("internal error: ") + e.what()});
  }
}

}  // namespace

int run_conversion_worker() {
  const int socket = worker_protocol::SOCKET_FD;
  if (!is_daemon_socket(socket)) {
    std::fprintf(stderr, "mivo-daemon: %s is for the processes mivo-daemon starts itself\n", WORKER_FLAG.data());
    return 2;
  }
  // A worker never outlives the daemon, even one that was killed or ended
  // past its shutdown grace with jobs still running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct sigaction abort_action {};
  abort_action.sa_handler = on_abort;
  sigaction(SIGABRT, &abort_action, nullptr);
  JobOrder order;
  int png_fd = -1;
  while (worker_protocol::receive_message(socket, &order, sizeof order, png_fd)) {
    if (png_fd < 0) break;
    run_job(socket, order, png_fd);
    // A large job's pages go back to the system before the worker waits
    // again; a small one's are not worth the walk through the heap.
    if (order.first_peak > TRIM_ABOVE) malloc_trim(0);
  }
  return 0;
}

}  // namespace zorv_mivo::daemon
