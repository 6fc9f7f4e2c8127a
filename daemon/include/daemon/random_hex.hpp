#pragma once
// Random text from the operating system's random source.
#include <cstddef>
#include <optional>
#include <string>

namespace zorv_mivo::daemon {

// `bytes` random bytes as lower-case hexadecimal; nothing when the source fails.
std::optional<std::string> random_hex(std::size_t bytes);

}  // namespace zorv_mivo::daemon
