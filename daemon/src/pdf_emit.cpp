#include "daemon/pdf_emit.hpp"

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

namespace zorv_mivo::daemon {
namespace {

struct DocFree {
  void operator()(HPDF_Doc d) const { HPDF_Free(d); }
};
using DocHandle = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree>;

// Failures are read from the document's status once it is written.
void keep_error(HPDF_STATUS, HPDF_STATUS, void*) {}

// The library refuses pages narrower than 3 points: such images get whole
// points per pixel enough to reach it.
float points_per_pixel(const Shapes& shapes) {
  const auto side = std::max<std::uint32_t>(1, std::min(shapes.width, shapes.height));
  return side >= HPDF_MIN_PAGE_SIZE ? 1.0f : static_cast<float>((HPDF_MIN_PAGE_SIZE + side - 1) / side);
}

float real(std::uint32_t v) { return static_cast<float>(v); }

// One graphics state per fill alpha in use, made when first needed.
class AlphaStates {
 public:
  explicit AlphaStates(HPDF_Doc doc) : doc_(doc) {}
  void select(HPDF_Page page, std::uint8_t a) {
    if (a == current_) return;
    if (states_[a] == nullptr) {
      states_[a] = HPDF_CreateExtGState(doc_);
      HPDF_ExtGState_SetAlphaFill(states_[a], a / 255.0f);
    }
    HPDF_Page_SetExtGState(page, states_[a]);
    current_ = a;
  }

 private:
  HPDF_Doc doc_;
  std::array<HPDF_ExtGState, 256> states_{};
  std::uint8_t current_ = 255;  // a page starts opaque
};

void draw(HPDF_Doc doc, HPDF_Page page, const Shapes& shapes) {
  AlphaStates alphas(doc);
  for (std::size_t c = 0; c < shapes.colours.size(); ++c) {
    const Rgba colour = shapes.colours[c];
    alphas.select(page, alpha(colour));
    HPDF_Page_SetRGBFill(page, red(colour) / 255.0f, green(colour) / 255.0f, blue(colour) / 255.0f);
    for (const Rect& r : shapes.rects_of(c)) {
      HPDF_Page_Rectangle(page, real(r.x), real(r.y), real(r.w), real(r.h));
    }
    HPDF_Page_Fill(page);
  }
}

}  // namespace

Outcome<std::string> emit_pdf(const Shapes& shapes) {
  DocHandle doc(HPDF_New(keep_error, nullptr));
  if (!doc) return zorv::unexpected(ApiError{500, "cannot set up the PDF writer"});
  HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
  HPDF_Page page = HPDF_AddPage(doc.get());
  const float unit = points_per_pixel(shapes);
  const float height = unit * real(shapes.height);
  HPDF_Page_SetWidth(page, unit * real(shapes.width));
  HPDF_Page_SetHeight(page, height);
  // Pixel rows run top to bottom, page coordinates bottom to top.
  HPDF_Page_Concat(page, unit, 0, 0, -unit, 0, height);
  draw(doc.get(), page, shapes);
  if (HPDF_GetError(doc.get()) != HPDF_OK || HPDF_SaveToStream(doc.get()) != HPDF_OK) {
    return zorv::unexpected(
        ApiError{500, "cannot write the PDF: libharu error " + std::to_string(HPDF_GetError(doc.get()))});
  }
  std::string pdf(HPDF_GetStreamSize(doc.get()), '\0');
  auto size = static_cast<HPDF_UINT32>(pdf.size());
  if (HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(pdf.data()), &size) != HPDF_OK &&
      size != pdf.size()) {
    return zorv::unexpected(ApiError{500, "cannot read the written PDF back"});
  }
  pdf.resize(size);
  return pdf;
}

}  // namespace zorv_mivo::daemon
