/*
 * Builds the latest-job JSON reply from fixed text pieces, the JSON-escaped id and file name, and
 * the base64 PNG, SVG and PDF payloads. It also computes an upper bound on the reply's length.
 * latest_reply_text reserves that bound before it appends anything, so the size function and the
 * pieces below must change together.
 */
#include "daemon/job_reply.hpp"

#include <nlohmann/json.hpp>

#include "daemon/base64.hpp"

namespace zorv_mivo::daemon {
namespace {

// The reply's own text around the id, the file name and the payloads, in
// the order it is written.
constexpr std::string_view OPEN = R"({"job":{"ok":true,"job_id":)";
constexpr std::string_view FILENAME = R"(,"filename":)";
constexpr std::string_view SOURCE = R"(,"source_data_url":"data:image/png;base64,)";
constexpr std::string_view PASSED = R"(","exact_match":{"passed":)";
constexpr std::string_view SVG = R"(},"artifacts":{"svg_data_url":"data:image/svg+xml;base64,)";
constexpr std::string_view PDF = R"(","pdf_data_url":"data:application/pdf;base64,)";
constexpr std::string_view CLOSE = R"("}}})";
// Counts "false" rather than "true" because it is the longer of the two, so the frame bound holds
// for either value.
constexpr std::size_t FRAME_BYTES = OPEN.size() + FILENAME.size() + SOURCE.size() + PASSED.size() +
                                    std::string_view("false").size() + SVG.size() + PDF.size() + CLOSE.size();

// nlohmann's dump adds the surrounding quotes and any escapes, so the result goes straight between
// the frame pieces.
std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

// A JSON string is at most its quotes and six characters per byte (\u00XX).
constexpr std::size_t json_text_bound(std::string_view text) { return 2 + 6 * text.size(); }

}  // namespace

std::size_t latest_reply_size(std::string_view id, std::string_view filename, std::size_t png_bytes,
                              std::size_t svg_bytes, std::size_t pdf_bytes) {
  // The id and the name use the per-byte worst case, so a 10-byte id adds at most 62 bytes here.
  return FRAME_BYTES + json_text_bound(id) + json_text_bound(filename) + base64_size(png_bytes) +
         base64_size(svg_bytes) + base64_size(pdf_bytes);
}

std::string latest_reply_text(std::string_view id, std::string_view filename, std::string_view png, bool passed,
                              std::string_view svg, std::string_view pdf) {
  std::string out;
  out.reserve(latest_reply_size(id, filename, png.size(), svg.size(), pdf.size()));
  out += OPEN;
  out += json_text(id);
  out += FILENAME;
  out += json_text(filename);
  out += SOURCE;
  base64_append(out, png);
  out += PASSED;
  out += passed ? "true" : "false";
  out += SVG;
  base64_append(out, svg);
  out += PDF;
  base64_append(out, pdf);
  out += CLOSE;
  return out;
}

}  // namespace zorv_mivo::daemon
