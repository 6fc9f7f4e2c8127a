#include "scheme_registration.hpp"

#include <QWebEngineUrlScheme>
#include <algorithm>
#include <string_view>

namespace webshell {
namespace {

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_name(std::string_view name) {
  return !name.empty() && is_lower_letter(name.front()) && std::ranges::all_of(name, [](char c) {
    return is_lower_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

bool valid_host(std::string_view host) {
  return !host.empty() &&
         std::ranges::all_of(host, [](char c) { return is_lower_letter(c) || is_digit(c) || c == '-' || c == '.'; });
}

}  // namespace

Status check_scheme(const SchemeConfig& scheme) {
  if (!valid_name(scheme.name)) {
    return zorv::unexpected(Error{"'" + scheme.name + "' is not a lower-case URL scheme name"});
  }
  if (!valid_host(scheme.host)) return zorv::unexpected(Error{"'" + scheme.host + "' is not a lower-case host name"});
  return {};
}

void register_app_scheme(const std::string& name) {
  static const bool registered = [&name] {
    QWebEngineUrlScheme scheme(QByteArray::fromStdString(name));
    // Host syntax gives pages a real origin ("<name>://<host>") that a
    // server can admit for cross-origin requests; secure + CORS-enabled lets
    // the pages load ES modules and fetch from loopback servers.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
  }();
  (void)registered;
}

}  // namespace webshell
