#pragma once
// The daemon's settings, read from its environment.
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/limits.hpp"
#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

struct ListenAddress {
  std::string host;  // a numeric loopback address, ready for bind (IPv6 without brackets)
  std::uint16_t port = 0;
};

struct DaemonConfig {
  ListenAddress listen;
  std::string home;  // session home holding the token file
  bool stub = false;
  Limits limits;
  std::string stub_gate{};  // stub only: the folder whose files release gated conversions
};

// Parses "host:port" where host is localhost, an IPv4 address in 127.0.0.0/8
// or [::1], and port is 1..65535. Anything else is refused, so the daemon can
// never be exposed beyond this machine.
Outcome<ListenAddress, StartError> parse_listen_address(std::string_view text);

// Replaces limits named in `text`, "name=value" pairs joined by commas:
// grace, head, body, idle, stall and linger in milliseconds, connections and
// conversions (threads) as counts, budget (for conversions) in MiB. Fails with exit status 2 on anything else.
Outcome<void, StartError> apply_limit_settings(std::string_view text, Limits& limits);

// MIVO_GUI_HTTP_ADDR (unset or empty: 127.0.0.1:9860), the session home
// (MIVO_GUI_HOME or ~/.zorv-mivo) and MIVO_GUI_STUB ("1" selects the stub
// engine; the real engine runs in workers started from this executable). With the stub only, tests may also set
// MIVO_GUI_STUB_LIMITS (apply_limit_settings) and MIVO_GUI_STUB_GATE (see stub_engine). Raises the soft open-file limit
// to the hard one and fits the connection cap below it.
Outcome<DaemonConfig, StartError> load_config();

}  // namespace zorv_mivo::daemon
