#pragma once
// Reading the daemon's /health body: one JSON value carrying its identity.
#include <string_view>

namespace zorv_mivo {

// Arrays and objects may nest this deep and no deeper.
inline constexpr int MAX_JSON_DEPTH = 127;

enum class HealthIdentity {
  ours,     // product "zorv-mivo", desktop_protocol the integer 1
  invalid,  // not exactly one JSON value
  foreign,  // JSON, but not our identity
};

HealthIdentity read_health_identity(std::string_view body);

}  // namespace zorv_mivo
