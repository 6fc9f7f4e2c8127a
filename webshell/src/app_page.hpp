#pragma once
// The page of an application window: it shows the application's own files
// and nothing else. Every navigation of it to another scheme or host is
// refused, whoever asks for it (the page, the debugging port, a dropped file
// or link), and it opens no new windows; so the command bridge it carries
// never reaches another document.
#include <QWebEnginePage>

#include "webshell/config.hpp"

namespace webshell {

// True when `url` is one of the application's pages: its scheme and host.
bool is_app_url(const QUrl& url, const SchemeConfig& scheme);

class AppPage : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile& profile, SchemeConfig scheme, QObject* parent);

  const SchemeConfig& scheme() const { return scheme_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  SchemeConfig scheme_;
};

}  // namespace webshell
