#pragma once
// The daemon probe: healthy, nobody there yet, or something else holds the
// port or answers wrongly.
#include <string>
#include <string_view>

#include "common/constants.hpp"

namespace zorv_mivo {

namespace message_parts {
inline constexpr std::string_view PORT = "Port ";
inline constexpr std::string_view FOREIGN_OWNER = " belongs to another service or an older Mivo desktop";
}  // namespace message_parts

inline constexpr std::string_view PROBE_OCCUPIED = "Mivo endpoint is occupied or unavailable; no daemon was started";
inline constexpr std::string_view PROBE_INVALID = "Invalid Mivo health response";
inline constexpr std::string_view PROBE_FOREIGN =
    JOINED<message_parts::PORT, DAEMON_PORT_TEXT, message_parts::FOREIGN_OWNER>;
inline constexpr std::string_view PROBE_WORKSPACE = "Running Mivo desktop belongs to another workspace";

class ProbeOutcome {
 public:
  enum class Kind { healthy, absent, fatal };

  static ProbeOutcome healthy() { return ProbeOutcome(Kind::healthy, {}); }
  static ProbeOutcome absent() { return ProbeOutcome(Kind::absent, {}); }
  static ProbeOutcome fatal(std::string_view message) { return ProbeOutcome(Kind::fatal, std::string(message)); }

  Kind kind() const { return kind_; }
  // The failure text; empty unless fatal.
  const std::string& message() const { return message_; }

 private:
  ProbeOutcome(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// `retrying`: true while waiting for a daemon this process has just started;
// then any /health failure without a final reply status reads as absent.
ProbeOutcome health_ok(bool retrying);
// The same probe against another base URL (tests use ephemeral ports).
ProbeOutcome health_ok(bool retrying, std::string_view base_url);

}  // namespace zorv_mivo
