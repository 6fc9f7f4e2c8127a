#pragma once
// Draws the same shapes as the SVG onto a one-page PDF.
#include <string>

#include "daemon/outcome.hpp"
#include "daemon/rect_merge.hpp"

namespace zorv_mivo::daemon {

// The page measures one point per pixel (whole points per pixel enough for
// 3 points on images narrower than that, the smallest page libharu makes);
// each colour is one filled path of `re` rectangles, partial alpha a fill
// alpha of the graphics state, the content Flate-compressed.
Outcome<std::string> emit_pdf(const Shapes& shapes);

}  // namespace zorv_mivo::daemon
