#include "webview_handle.hpp"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace webshell {

// Each window holds exactly one web view, labelled like the window.
bool WindowHandle::is_webview_window() const { return !window_.isNull() && window_->label() == label_; }

std::shared_ptr<Window> WebviewHandle::window() const {
  return std::make_shared<WindowHandle>(window_ ? window_->label() : label_, window_);
}

Status WebviewHandle::eval(std::string script) const {
  QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr) return zorv::unexpected(Error{"the application is not running"});
  // Runs on the UI thread later, in whatever main frame the page has then;
  // nothing waits for the page to load.
  const bool queued = QMetaObject::invokeMethod(
      app,
      [window = window_, text = QString::fromStdString(script)] {
        if (window) window->view().page()->runJavaScript(text);
      },
      Qt::QueuedConnection);
  if (!queued) return zorv::unexpected(Error{"the script could not be queued"});
  return {};
}

}  // namespace webshell
