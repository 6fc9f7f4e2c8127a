#pragma once
// Reads a POST /v1/vectorize body without building a JSON tree: only the
// file name and the PNG are kept, and the PNG is decoded straight into
// memory the caller provides.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

// What reading a body of n bytes holds at its peak, at most, as a multiple of
// n (measured by bench/daemon/request_read_bench.cpp: 5.9 at worst). Beside
// the body, the JSON lexer keeps the characters of the current token, and of
// every run of brackets and white space, in a buffer grown by doubling; the
// longest string is held once more (taken over without a copy, up to twice
// its size); a syntax error copies what was read into its message; and the
// decoded PNG takes three quarters of the body. The upload budget counts this.
inline constexpr std::size_t UPLOAD_HELD_PER_BODY_BYTE = 6;

struct VectorizeRequest {
  std::string filename;
  std::size_t png_size = 0;  // bytes of the decoded PNG at the start of the caller's memory
};

// Gives memory for the decoded PNG: at least `bytes` bytes, or an error that
// read_vectorize_request answers with.
using PngMemory = std::function<Outcome<std::span<std::byte>>(std::size_t bytes)>;

// The request's two fields, with the PNG decoded into memory from `allocate`,
// which is asked at most once, after the body was found to be JSON with both
// fields. Refuses with 400 a body that is not JSON, whose top level is not an
// object whose last `png_base64` and `filename` members are strings, or whose
// png_base64 is not base64.
Outcome<VectorizeRequest> read_vectorize_request(std::string_view body, const PngMemory& allocate);

}  // namespace zorv_mivo::daemon
