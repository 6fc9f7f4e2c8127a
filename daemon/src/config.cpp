/*
 * Builds the daemon's configuration from the environment: a loopback listen address or the default
 * one, the session home, and, in stub mode only, extra limit settings and a gate. It also raises
 * the process's open-file soft limit and derives the connection cap from the limit in force, and
 * has workers started from the running executable itself.
 */
#include "daemon/config.hpp"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/constants.hpp"
#include "common/session.hpp"

namespace zorv_mivo::daemon {
namespace {

StartError bad_address(std::string_view text) {
  return {2, "MIVO_GUI_HTTP_ADDR must be a loopback host:port (127.0.0.1, localhost or [::1]), got \"" +
                 std::string(text) + "\""};
}

// Maps the host part to the numeric address to bind, or nothing when it is not loopback.
std::string loopback_bind_host(std::string_view host) {
  // "localhost" is bound as the IPv4 loopback address.
  if (host == "localhost") return "127.0.0.1";
  // A bracketed host is parsed as IPv6 and accepted only when it is the loopback address; the
  // brackets are dropped from the host to bind.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    if (inet_pton(AF_INET6, inner.c_str(), &addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr)) return inner;
    return {};
  }
  const std::string text(host);
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127) return text;
  return {};
}

// A whole number written as digits only; false for anything else.
bool parse_count(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars refuses a sign or leading space and reports overflow, and the end check refuses
  // trailing text, so "12ms" fails.
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// Raises the soft limit of open files to the hard one; the limit in force.
std::size_t raise_open_file_limit() {
  rlimit files{};
  // When the limit cannot be read, 1024 is taken as the limit in force.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    // If raising fails, the old soft limit stays in force and is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(files.rlim_cur);
}

}  // namespace

// Reads comma-separated name=value items: the six times in milliseconds, budget in MiB, and
// conversions only when above zero; "grace=500,budget=64" sets a 500 ms grace and a 64 MiB budget.
// The first bad or unknown item ends with a start error of code 2, leaving the items before it
// applied; empty text changes nothing.
Outcome<void, StartError> apply_limit_settings(std::string_view text, Limits& limits) {
  using std::chrono::milliseconds;
  const std::array<std::pair<std::string_view, milliseconds*>, 6> times{{{"grace", &limits.shutdown_grace},
                                                                         {"head", &limits.head_deadline},
                                                                         {"body", &limits.body_deadline},
                                                                         {"idle", &limits.idle_timeout},
                                                                         {"stall", &limits.reply_stall},
                                                                         {"linger", &limits.linger}}};
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    // After the last item the remaining text becomes empty and the loop ends, so a single trailing
    // comma is accepted while an empty item between two commas is refused.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto eq = item.find('=');
    const auto name = item.substr(0, eq);
    std::uint64_t value = 0;
    const bool valid = eq != std::string_view::npos && parse_count(item.substr(eq + 1), value);
    const auto time = std::find_if(times.begin(), times.end(), [&](const auto& t) { return t.first == name; });
    if (valid && time != times.end()) {
      *time->second = milliseconds(value);
    } else if (valid && name == "connections") {
      limits.max_connections = value;
    } else if (valid && name == "budget") {
      limits.conversion_budget = value * MiB;
    } else if (valid && name == "conversions" && value > 0) {
      limits.conversion_threads = static_cast<unsigned>(value);
    } else {
      return zorv::unexpected(StartError{2, "unknown or malformed limit setting \"" + std::string(item) + "\""});
    }
  }
  return {};
}

Outcome<ListenAddress, StartError> parse_listen_address(std::string_view text) {
  // The port follows the last colon, so the colons of a bracketed IPv6 host stay in the host part.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return zorv::unexpected(bad_address(text));
  const auto port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    return zorv::unexpected(bad_address(text));
  }
  auto host = loopback_bind_host(text.substr(0, colon));
  if (host.empty()) return zorv::unexpected(bad_address(text));
  return ListenAddress{std::move(host), static_cast<std::uint16_t>(port)};
}

Outcome<DaemonConfig, StartError> load_config() {
  DaemonConfig config;
  const char* addr = std::getenv("MIVO_GUI_HTTP_ADDR");
  // An unset or empty variable leaves the default address in place.
  if (addr != nullptr && *addr != '\0') {
    auto listen = parse_listen_address(addr);
    if (!listen) return zorv::unexpected(listen.error());
    config.listen = *listen;
  } else {
    config.listen = {std::string(DAEMON_HOST), DAEMON_PORT};
  }
  auto home = session_home();
  if (!home) return zorv::unexpected(StartError{1, "no home directory for the session file; set MIVO_GUI_HOME"});
  config.home = *home;
  const char* stub = std::getenv("MIVO_GUI_STUB");
  // Stub mode is on only when the variable is exactly "1".
  config.stub = stub != nullptr && std::string_view(stub) == "1";
  if (config.stub) {
    if (const char* settings = std::getenv("MIVO_GUI_STUB_LIMITS")) {
      if (auto applied = apply_limit_settings(settings, config.limits); !applied) {
        return zorv::unexpected(applied.error());
      }
    }
    if (const char* gate = std::getenv("MIVO_GUI_STUB_GATE")) config.stub_gate = gate;
  }
  // The cap is derived from the open-file limit after it has been raised.
  config.limits.max_connections = connection_cap(config.limits.max_connections, raise_open_file_limit());
  config.limits.workers.program = "/proc/self/exe";  // this very executable, in its worker mode
  return config;
}

}  // namespace zorv_mivo::daemon
