/*
 * Classifies what answers on the daemon address with a /health GET, then the body's identity, then
 * a session-token check on /v1/status, mapping each failure to a fixed message. A transport
 * failure counts as absent only when no connection opened or the caller is retrying after a start.
 */
#include "launcher/probe.hpp"

#include <optional>
#include <variant>

#include "common/constants.hpp"
#include "common/session.hpp"
#include "launcher/health_reply.hpp"
#include "launcher/http_get.hpp"

namespace zorv_mivo {
namespace {

// The fatal text for a /health reply without our identity, or nothing.
std::optional<std::string_view> identity_failure(const HttpReply& reply) {
  if (!reply.body) return PROBE_INVALID;
  switch (read_health_identity(*reply.body)) {
    case HealthIdentity::ours: return std::nullopt;
    case HealthIdentity::invalid: return PROBE_INVALID;
    case HealthIdentity::foreign: break;
  }
  return PROBE_FOREIGN;
}

ProbeOutcome check_workspace(std::string_view base_url) {
  // Read now: a daemon writes its token file before it answers /health.
  GetRequest request{std::string(base_url) + "/v1/status", HttpHeader{std::string(SESSION_HEADER), session_token()}};
  // Only the status matters: any reply below 400 shows the token is accepted, while 400 or above,
  // or no reply, reads as another workspace.
  request.read_body = false;
  const auto outcome = http_get(request);
  return std::holds_alternative<HttpReply>(outcome) ? ProbeOutcome::healthy() : ProbeOutcome::fatal(PROBE_WORKSPACE);
}

}  // namespace

ProbeOutcome health_ok(bool retrying) { return health_ok(retrying, API_BASE); }

ProbeOutcome health_ok(bool retrying, std::string_view base_url) {
  const auto outcome = http_get(GetRequest{std::string(base_url) + "/health", std::nullopt});
  if (const auto* failure = std::get_if<HttpTransportFailure>(&outcome)) {
    // Without retrying, a deadline, reset or malformed reply means something holds the port, so
    // only a connection that could not be opened reads as nobody there.
    const bool nobody = retrying || failure->kind == TransportKind::failed_connection;
    return nobody ? ProbeOutcome::absent() : ProbeOutcome::fatal(PROBE_OCCUPIED);
  }
  if (std::holds_alternative<HttpStatusFailure>(outcome)) return ProbeOutcome::fatal(PROBE_OCCUPIED);
  if (const auto text = identity_failure(std::get<HttpReply>(outcome))) return ProbeOutcome::fatal(*text);
  return check_workspace(base_url);
}

}  // namespace zorv_mivo
