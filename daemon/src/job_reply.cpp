#include "daemon/job_reply.hpp"

#include <nlohmann/json.hpp>

#include "daemon/base64.hpp"

namespace zorv_mivo::daemon {
namespace {

constexpr std::string_view PNG_URL = "data:image/png;base64,";
constexpr std::string_view SVG_URL = "data:image/svg+xml;base64,";
constexpr std::string_view PDF_URL = "data:application/pdf;base64,";
// Everything but the id, the file name and the data URLs' payloads.
constexpr std::size_t FRAME_BYTES = 200;

std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace

std::size_t latest_reply_size(std::string_view id, std::string_view filename, std::size_t png_bytes,
                              std::size_t svg_bytes, std::size_t pdf_bytes) {
  // A file name's JSON form is at most six characters per byte (\u00XX).
  return FRAME_BYTES + id.size() + filename.size() * 6 + base64_size(png_bytes) + base64_size(svg_bytes) +
         base64_size(pdf_bytes);
}

std::string latest_reply_text(std::string_view id, std::string_view filename, std::string_view png,
                              const Conversion& conversion) {
  std::string out;
  out.reserve(latest_reply_size(id, filename, png.size(), conversion.svg.size(), conversion.pdf.size()));
  out += R"({"job":{"ok":true,"job_id":)";
  out += json_text(id);
  out += R"(,"filename":)";
  out += json_text(filename);
  out += R"(,"source_data_url":")";
  out += PNG_URL;
  base64_append(out, png);
  out += R"(","exact_match":{"passed":)";
  out += conversion.passed ? "true" : "false";
  out += R"(},"artifacts":{"svg_data_url":")";
  out += SVG_URL;
  base64_append(out, conversion.svg);
  out += R"(","pdf_data_url":")";
  out += PDF_URL;
  base64_append(out, conversion.pdf);
  out += R"("}}})";
  return out;
}

}  // namespace zorv_mivo::daemon
