#include "daemon/vectorize_request.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "daemon/base64.hpp"

namespace zorv_mivo::daemon {
namespace {

using Json = nlohmann::json;

// Parser events that keep the last value of each of the two top-level members
// when it is a string (a later member of the same name replaces an earlier
// one, as in a parsed tree) and nothing else: other values only move a depth
// counter, so nesting costs no memory here.
class RequestFields {
 public:
  std::optional<std::string> png_base64;
  std::optional<std::string> filename;
  bool top_is_object = false;

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(Json::number_integer_t) { return other_value(); }
  bool number_unsigned(Json::number_unsigned_t) { return other_value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return other_value(); }
  bool binary(Json::binary_t&) { return other_value(); }
  // The text is the parser's own buffer: taking it saves a copy of the PNG.
  bool string(Json::string_t& text) {
    if (member_) member_->emplace(std::move(text));
    member_ = nullptr;
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_is_object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) {
    if (depth_ == 1) member_ = name == "png_base64" ? &png_base64 : name == "filename" ? &filename : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool other_value() {
    if (member_) member_->reset();
    member_ = nullptr;
    return true;
  }
  bool open() {
    other_value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::optional<std::string>* member_ = nullptr;  // the field whose value comes next
};

}  // namespace

Outcome<VectorizeRequest> read_vectorize_request(std::string_view body, const PngMemory& allocate) {
  RequestFields fields;
  if (!Json::sax_parse(body, &fields)) return zorv::unexpected(ApiError{400, "the request body is not valid JSON"});
  if (!fields.top_is_object || !fields.png_base64 || !fields.filename) {
    return zorv::unexpected(ApiError{400, "png_base64 and filename are required text fields"});
  }
  const auto invalid = [] { return zorv::unexpected(ApiError{400, "png_base64 is not valid base64"}); };
  const auto size = base64_decoded_size(*fields.png_base64);
  if (!size) return invalid();
  auto memory = allocate(*size);
  if (!memory) return zorv::unexpected(memory.error());
  if (!base64_decode_into(*fields.png_base64, *memory)) return invalid();
  return VectorizeRequest{*std::move(fields.filename), *size};
}

}  // namespace zorv_mivo::daemon
