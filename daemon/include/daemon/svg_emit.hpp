#pragma once
// Writes shapes as an SVG document that reproduces the image pixel for pixel.
#include <string>

#include "daemon/rect_merge.hpp"

namespace zorv_mivo::daemon {

// One <path> per colour, each rectangle a subpath of three edges with integer
// coordinates, left open because filling closes it (moves relative to where
// the previous rectangle ended when that is shorter); partial alpha becomes
// fill-opacity a/255. Width, height and
// viewBox equal the image, and shape-rendering="crispEdges" keeps renderers
// from blending pixel edges.
std::string emit_svg(const Shapes& shapes);

}  // namespace zorv_mivo::daemon
