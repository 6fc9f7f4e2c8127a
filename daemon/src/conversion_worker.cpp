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

#include "daemon/band_check.hpp"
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

// The memory limit of the stage running now: its predicted peak plus the
// margin, at most the cap, over what the process held when it started.
class StageLimit {
 public:
  StageLimit(std::uint64_t margin, std::uint64_t cap) : margin_(margin), cap_(cap), base_(data_in_use()) {}

  void allow(std::uint64_t peak) {
    allowed_ = std::min(cap_, peak + margin_);
    const auto error = over_limit();
    abort_report.status = error.status;
    abort_report.ending = 1;
    abort_report.set_text(error.message);
    limit_data(base_ + allowed_);
  }

  // The limit in the words of a reply.
  ApiError over_limit() const {
    return {413, "the conversion needs more memory than its limit of " + std::to_string(allowed_ / MiB) + " MiB"};
  }

 private:
  const std::uint64_t margin_;
  const std::uint64_t cap_;
  const std::uint64_t base_;
  std::uint64_t allowed_ = 0;
};

void send(int socket, const Report& report, int fd = -1) {
  worker_protocol::send_message(socket, &report, sizeof report, fd);
}

void fail(int socket, const ApiError& error) {
  lift_data_limit();
  Report report;
  report.status = error.status;
  report.set_text(error.message);
  send(socket, report);
}

class JobRun {
 public:
  JobRun(int socket, const JobOrder& order)
      : socket_(socket), order_(order), limit_(order.memory_margin, order.memory_cap) {}

  // Stage 1, its report, stage 2 and the documents in a memory file, each
  // stage under the memory its predicted peak allows.
  void run(std::string_view png) {
    limit_.allow(order_.first_peak);
    auto prepared = prepare_png(png, order_.max_rects);
    if (!prepared) return fail(limited_cause(prepared.error()));
    const auto& shapes = prepared->shapes;
    Report report;
    report.kind = Report::PREPARED;
    report.rects = shapes.rects.size();
    report.colours = shapes.colours.size();
    send(socket_, report);
    const ImageSize size{prepared->image.width, prepared->image.height};
    parse_bytes_ = predicted_peak_bytes(size, report.rects, report.colours, png.size()) -
                   predicted_peak_bytes(size, 0, 0, png.size());
    limit_.allow(predicted_peak_bytes(size, report.rects, report.colours, png.size()));
    auto conversion =
        finish_conversion(*prepared, [this](std::string_view svg, std::vector<SvgElement> elements,
                                            const Image& image) { return verify(svg, std::move(elements), image); });
    prepared = zorv::unexpected(ApiError{});
    if (!conversion) return fail(limited_cause(conversion.error()));
    deliver(*std::move(conversion));
  }

  void fail(const ApiError& error) { daemon::fail(socket_, error); }
  ApiError over_limit() const { return limit_.over_limit(); }

 private:
  // The engine's own failures (500) are the libraries' refused allocations
  // (the PNG decoder's set-up, libharu's buffers) when a limit is on.
  ApiError limited_cause(const ApiError& error) const { return error.status == 500 ? over_limit() : error; }

  // A document the planner splits is checked in bands: this worker takes
  // bands like the workers the daemon adds, then waits for their verdict.
  bool verify(std::string_view svg, std::vector<SvgElement> elements, const Image& image) {
    const auto bands = plan_bands(elements, {image.width, image.height}, order_.processes, order_.band_fixed_bytes);
    if (bands.size() < 2) return verify_whole(svg, std::move(elements), image);
    auto input = write_band_input(svg, elements, image, bands);
    if (!input) return verify_whole(svg, std::move(elements), image);
    const auto memory = band_memory(elements, image.width, bands, parse_bytes_);
    const BandShape shape{bands.size(), elements.size(), image.width, image.height, svg.size()};
    elements = {};
    Report report;
    report.kind = Report::BANDS;
    report.shape = shape;
    report.band_peak = memory.peak;
    report.band_overlap = memory.overlap;
    send(socket_, report, input->fd());
    const bool passed = check_bands(input->bytes(), shape);
    JobOrder answer;
    int fd = -1;
    const bool answered =
        worker_protocol::receive_message(socket_, &answer, sizeof answer, fd) && answer.kind == JobOrder::BANDS_CHECKED;
    if (fd >= 0) close(fd);
    return answered && passed && answer.passed != 0;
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
    send(socket_, report, out->fd());
  }

  const int socket_;
  const JobOrder order_;
  StageLimit limit_;
  std::uint64_t parse_bytes_ = 0;  // the part of the predicted peak that grows with the rectangles
};

// Runs `work`, the failures of the libraries under a memory limit becoming
// the reply `over_limit` words.
template <typename OverLimit, typename Work>
void under_limit(int socket, OverLimit over_limit, Work work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    fail(socket, over_limit());
  } catch (const std::system_error& e) {
    // A thread refused its stack under the limit.
    const bool memory =
        e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
    fail(socket, memory ? over_limit() : ApiError{500, std::string("internal error: ") + e.what()});
  } catch (const std::exception& e) {
    fail(socket, ApiError{500, std::string("internal error: ") + e.what()});
  }
}

void run_job(int socket, const JobOrder& order, int png_fd) {
  JobRun job(socket, order);
  under_limit(
      socket, [&job] { return job.over_limit(); },
      [&] {
        auto png = SharedMemory::adopt(png_fd, order.png_bytes);
        if (!png) return job.fail(png.error());
        job.run(png->view());
      });
}

// Bands of another worker's job, taken until none is left, under the memory
// the heaviest band needs.
void check_job_bands(int socket, const JobOrder& order, int input_fd) {
  const BandShape& shape = order.shape;
  StageLimit limit(order.memory_margin, order.memory_cap);
  under_limit(
      socket, [&limit] { return limit.over_limit(); },
      [&] {
        auto input = SharedMemory::adopt(input_fd, shape.total(), SharedMemory::Access::WRITE);
        if (!input) return fail(socket, input.error());
        limit.allow(order.band_peak);
        const bool passed = check_bands(input->bytes(), shape);
        lift_data_limit();
        Report report;
        report.kind = Report::CHECKED;
        report.status = 200;
        report.passed = passed ? 1 : 0;
        send(socket, report);
      });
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
  int fd = -1;
  while (worker_protocol::receive_message(socket, &order, sizeof order, fd)) {
    if (fd < 0) break;
    if (order.kind == JobOrder::CHECK_BANDS) {
      check_job_bands(socket, order, fd);
      malloc_trim(0);
      continue;
    }
    if (order.kind != JobOrder::CONVERT) break;
    run_job(socket, order, fd);
    // A large job's pages go back to the system before the worker waits
    // again; a small one's are not worth the walk through the heap.
    if (order.first_peak > TRIM_ABOVE) malloc_trim(0);
  }
  return 0;
}

}  // namespace zorv_mivo::daemon
