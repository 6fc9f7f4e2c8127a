#pragma once
// The JSON text of a finished job, written once into one buffer.
#include <cstddef>
#include <string>
#include <string_view>

namespace zorv_mivo::daemon {

// Upper bound of the length of the text latest_reply_text gives, known
// before the documents are encoded, so the buffer is sized once.
std::size_t latest_reply_size(std::string_view id, std::string_view filename, std::size_t png_bytes,
                              std::size_t svg_bytes, std::size_t pdf_bytes);

// {"job":<Job>} with the source, SVG and PDF as data URLs, each encoded
// straight from where it lies (a worker's shared memory) into the one reply
// buffer.
std::string latest_reply_text(std::string_view id, std::string_view filename, std::string_view png, bool passed,
                              std::string_view svg, std::string_view pdf);

}  // namespace zorv_mivo::daemon
