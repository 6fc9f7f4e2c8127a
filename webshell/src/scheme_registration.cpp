#include "scheme_registration.hpp"

#include <QWebEngineUrlScheme>

#include "webshell/scheme.hpp"

namespace webshell {

void register_app_scheme() {
  static const bool registered = [] {
    QWebEngineUrlScheme scheme(QByteArray(APP_SCHEME.data(), static_cast<qsizetype>(APP_SCHEME.size())));
    // Host syntax gives pages a real origin ("mivo://localhost") that the
    // daemon can admit for cross-origin requests; secure + CORS-enabled lets
    // the pages load ES modules and fetch from the loopback daemon.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
  }();
  (void)registered;
}

}  // namespace webshell
