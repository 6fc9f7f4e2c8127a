#pragma once
// What the daemon and a conversion worker say to each other over their
// socket pair (SOCK_SEQPACKET, one message per record). The PNG and the
// documents travel as memory files attached to the messages, never in them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "daemon/band_check.hpp"

namespace zorv_mivo::daemon::worker_protocol {

// The worker finds its end of the socket pair at this descriptor.
inline constexpr int SOCKET_FD = 3;

// Daemon to worker:
// - CONVERT, with the PNG's memory file attached: a job;
// - CHECK_BANDS, with a job's band memory file (see band_check.hpp)
//   attached: take and check bands until none is left, under `band_peak`
//   plus the margin;
// - BANDS_CHECKED, to a job's worker that asked for bands: whether the bands
//   the other workers checked all passed.
struct JobOrder {
  enum Kind : std::uint32_t { CONVERT, CHECK_BANDS, BANDS_CHECKED };
  Kind kind = CONVERT;
  std::uint32_t passed = 0;
  std::uint64_t png_bytes = 0;
  std::uint64_t max_rects = 0;
  std::uint64_t first_peak = 0;     // predicted peak before the rectangles are known
  std::uint64_t memory_margin = 0;  // allowed over a predicted peak
  std::uint64_t memory_cap = 0;     // allowed at most, whatever the prediction
  std::uint32_t processes = 1;      // a job's verification may be split into this many bands
  std::uint64_t band_fixed_bytes = 0;
  std::uint64_t band_peak = 0;
  BandShape shape;  // the band memory file's
};

// Worker to daemon: PREPARED once stage 1 is done, then CONVERTED (with the
// memory file holding the SVG followed by the PDF) or FAILED. Between them,
// BANDS (with the band memory file) when the job's verification is split:
// the worker checks bands itself and waits for BANDS_CHECKED. A worker that
// checks bands answers CHECKED or FAILED.
struct Report {
  enum Kind : std::uint32_t { PREPARED, CONVERTED, FAILED, BANDS, CHECKED };
  Kind kind = FAILED;
  std::int32_t status = 500;
  std::uint64_t rects = 0;
  std::uint64_t colours = 0;
  std::uint64_t svg_bytes = 0;
  std::uint64_t pdf_bytes = 0;
  std::uint32_t passed = 0;
  std::uint32_t ending = 0;  // the worker ends after this report
  // BANDS: the band memory file's shape and the memory its checking takes
  // (see band_memory).
  BandShape shape;
  std::uint64_t band_peak = 0;
  std::uint64_t band_overlap = 0;
  char message[1024] = {};

  std::string_view text() const;
  void set_text(std::string_view text);
};

// Sends one message, with `fd` attached unless it is -1; false when the peer is gone.
bool send_message(int socket, const void* data, std::size_t size, int fd = -1);

// Receives one message of exactly `size` bytes into `data`, and the
// descriptor attached to it (-1 when none); false when the peer is gone or
// the message is not of that size.
bool receive_message(int socket, void* data, std::size_t size, int& fd);

}  // namespace zorv_mivo::daemon::worker_protocol
