#include "launcher/health_reply.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "common/constants.hpp"

namespace zorv_mivo {
namespace {

using nlohmann::json;

// Parses one value with nothing but JSON white space around it; deeper
// nesting than MAX_JSON_DEPTH fails.
std::optional<json> parse_one_value(std::string_view text) {
  // The library skips a leading byte-order mark and ends its input at a NUL
  // byte; neither belongs in JSON text.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  const json::parser_callback_t limit_depth = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= MAX_JSON_DEPTH) too_deep = true;
    return !too_deep;  // once too deep, keep nothing more
  };
  json value = json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

// A member lookup where a missing member or a non-object reads as null.
const json& member(const json& value, const char* key) {
  static const json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

// Only a number written without fraction or exponent has an integer value.
std::optional<std::int64_t> as_int64(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

HealthIdentity read_health_identity(std::string_view body) {
  const auto value = parse_one_value(body);
  if (!value) return HealthIdentity::invalid;
  const json& product = member(*value, "product");
  if (!product.is_string() || product.get_ref<const std::string&>() != PRODUCT_ID) return HealthIdentity::foreign;
  if (as_int64(member(*value, "desktop_protocol")) != DESKTOP_PROTOCOL) return HealthIdentity::foreign;
  return HealthIdentity::ours;
}

}  // namespace zorv_mivo
