#pragma once
// Every limit the daemon applies, in one place. The defaults are what
// mivo-daemon runs with; tests shrink some of them to keep fixtures small.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

namespace zorv_mivo::daemon {

inline constexpr std::size_t MiB = std::size_t{1} << 20;

// Image size, decided from the PNG header before any pixel memory is taken.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 8192;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 40'000'000;

// A band's fixed cost in the verification planner, in bytes of the SVG's
// element text: about 20 ms of a process, its surface and its rows.
inline constexpr std::uint64_t BAND_FIXED_BYTES = 128 * 1024;

// Conversion workers: at most one per conversion thread, started from
// `program`, let go after `idle_exit` without work. Each job runs under a
// memory limit of its predicted peak plus the margin, at most the cap.
struct WorkerSettings {
  std::string program;  // the mivo-daemon executable; empty: the engine runs in the daemon's threads
  std::chrono::milliseconds idle_exit{30'000};
  // Measured: the private memory a job adds (VmData) stayed within its
  // predicted peak for noise, checkerboards, pixel art, flat, partly
  // transparent and the heaviest accepted images; the margin is for the PDF
  // thread's stack and heap and the libraries' lazily made tables.
  std::uint64_t memory_margin = 64 * MiB;
  std::uint64_t memory_cap = std::numeric_limits<std::uint64_t>::max();
  // The verification of a large job is split into bands of rows, checked by
  // other workers beside it, when the planner finds that this fixed cost of
  // a band, in bytes of element text, leaves splitting worth it (measured;
  // tests make it small to split small images).
  std::uint64_t band_fixed_bytes = BAND_FIXED_BYTES;
};

struct Limits {
  // Request framing, judged per connection.
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_upload_bytes = 64 * MiB;          // POST /v1/vectorize, any framing
  std::size_t max_small_body_bytes = 16 * 1024;     // every other route
  std::chrono::milliseconds head_deadline{10'000};  // from the first byte to the end of the head
  std::chrono::milliseconds idle_timeout{30'000};   // a kept-alive connection without a request
  std::chrono::milliseconds body_deadline{10'000};  // plus one second per MiB of body
  std::chrono::milliseconds reply_stall{10'000};    // a reply's write making no progress
  std::chrono::milliseconds linger{2'000};          // reading a refused body away before the close
  // Open connections; when all are taken, the one idle longest is closed for
  // a newcomer. Kept below the open-file limit (see connection_cap).
  std::size_t max_connections = 1024;

  // Memory: request bodies received and not yet decoded, and conversions
  // with their replies. A conversion is admitted while its predicted peak
  // fits beside the running ones, the replies being sent and the stored job,
  // or alone when the budget holds nothing but a stored job no reply is
  // sending (the new job replaces it). The rectangle limit admits a
  // 2048x2048 image of a colour per pixel; the heaviest accepted conversion
  // (40 MP, 4.2 million one-pixel rectangles) peaks at about 1.1 GiB, and
  // 2048x2048 noise with its verification bands in four workers at about
  // 1.55 GiB (resident, the daemon and its workers together, the shared band
  // input counted in each). An upload is counted at what reading it holds at
  // worst, six times the body, so the upload budget takes one body of the
  // largest size at a time. The two budgets leave a quarter GiB for the
  // daemon and its idle workers (180 MiB measured with eight), so the whole
  // stays under 2 GiB.
  std::uint64_t upload_budget = 384 * MiB;
  std::uint64_t conversion_budget = 1408 * MiB;
  std::uint64_t max_rectangles = 4'200'000;  // per image; beyond it the exact form is refused

  unsigned io_threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  unsigned conversion_threads = std::max(1u, std::thread::hardware_concurrency());
  std::chrono::milliseconds shutdown_grace{10'000};  // for conversions running at SIGTERM
  WorkerSettings workers;                            // where the real engine runs
};

// Descriptors kept free beside the connections: files, the listening
// socket, the conversion threads' and workers' own.
inline constexpr std::size_t RESERVED_DESCRIPTORS = 128;

// The connection cap that leaves RESERVED_DESCRIPTORS of `open_files` free.
inline std::size_t connection_cap(std::size_t wanted, std::size_t open_files) {
  return std::min(wanted, open_files > 2 * RESERVED_DESCRIPTORS ? open_files - RESERVED_DESCRIPTORS : open_files / 2);
}

// Time allowed to receive a body of `bytes`: generous for any local client.
inline std::chrono::milliseconds body_deadline(const Limits& limits, std::size_t bytes) {
  return limits.body_deadline + std::chrono::milliseconds(1000 * (bytes / MiB));
}

}  // namespace zorv_mivo::daemon
