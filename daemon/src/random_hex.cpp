/*
 * Returns `bytes` random bytes from getrandom as lowercase hex, two characters per byte with the
 * high nibble first, so 0xa7 becomes "a7". Zero bytes give an empty string.
 */
#include "daemon/random_hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace zorv_mivo::daemon {

std::optional<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  for (std::size_t filled = 0; filled < raw.size();) {
    // Short reads are looped over, EINTR is retried, and any other error yields nullopt.
    const auto got = getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : raw) {
    text += HEX[b >> 4];
    text += HEX[b & 15];
  }
  return text;
}

}  // namespace zorv_mivo::daemon
