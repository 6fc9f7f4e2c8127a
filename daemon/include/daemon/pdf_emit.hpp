#pragma once
// Draws the same shapes as the SVG onto a one-page PDF.
#include <string>

#include "daemon/outcome.hpp"
#include "daemon/rect_merge.hpp"

namespace zorv_mivo::daemon {

// The page measures one point per pixel; each colour is one filled path of its rectangles.
Outcome<std::string> emit_pdf(const Shapes& shapes);

}  // namespace zorv_mivo::daemon
