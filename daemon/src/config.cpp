#include "daemon/config.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>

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
  if (host == "localhost") return "127.0.0.1";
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

}  // namespace

Outcome<ListenAddress, StartError> parse_listen_address(std::string_view text) {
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
  config.stub = stub != nullptr && std::string_view(stub) == "1";
  config.limits.workers.program = "/proc/self/exe";  // this very executable, in its worker mode
  return config;
}

}  // namespace zorv_mivo::daemon
