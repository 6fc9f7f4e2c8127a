#pragma once
// PNG in, verified SVG and PDF out.
#include <functional>
#include <string>
#include <string_view>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

struct Conversion {
  std::string svg;
  std::string pdf;
  bool passed = false;  // the SVG rendered back equals the PNG
};

using Converter = std::function<Outcome<Conversion>(std::string_view png)>;

// Decode, cover with rectangles, write SVG and PDF, then verify by rendering.
Outcome<Conversion> convert_png(std::string_view png);

// For tests of the callers: no decoding, an empty 1x1 SVG and PDF, always passed.
Outcome<Conversion> stub_convert(std::string_view png);

}  // namespace zorv_mivo::daemon
