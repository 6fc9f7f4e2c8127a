#include "app_page.hpp"

namespace webshell {

bool is_app_url(const QUrl& url, const SchemeConfig& scheme) {
  return url.scheme().toStdString() == scheme.name && url.host().toStdString() == scheme.host;
}

AppPage::AppPage(QWebEngineProfile& profile, SchemeConfig scheme, QObject* parent)
    : QWebEnginePage(&profile, parent), scheme_(std::move(scheme)) {}

// The default createWindow() makes no window, so window.open() and links
// aimed at a new window open nothing.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_app_url(url, scheme_); }

}  // namespace webshell
