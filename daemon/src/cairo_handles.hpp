#pragma once
// Owning handles for the cairo objects the PDF writer and the verifier make.
#include <cairo.h>

#include <memory>

namespace zorv_mivo::daemon {

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

using SurfaceHandle = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using ContextHandle = std::unique_ptr<cairo_t, ContextFree>;

}  // namespace zorv_mivo::daemon
