#pragma once
// Decompression of one stored Brotli stream.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorv_mivo {

// The whole content of one complete stream in a new buffer, which starts at
// the stream's size and grows as needed. Nothing when the stream is corrupt,
// ends early or is followed by stray bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace zorv_mivo
