/*
 * Decodes one complete Brotli stream into a buffer that doubles whenever the decoder runs out of
 * room, using a single decoder instance that the unique_ptr destroys on every return path.
 */
#include "brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zorv_mivo {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // At least one byte, so the decoder always gets a valid output pointer and some room, even for
  // an empty input.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 1));
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      // The bytes already written stay put, and the next pass resumes at `written` with the new
      // free space. For example, a 100-byte input grows the buffer to 200, then 400, and so on.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      default:  // corrupt, or the input ends before the stream does
        return std::nullopt;
    }
  }
}

}  // namespace zorv_mivo
