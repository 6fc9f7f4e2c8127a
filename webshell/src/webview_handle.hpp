#pragma once
// Handles the application gives out for a window and its web view. They stay
// valid after the window is gone; operations then fail or report nothing.
#include <QPointer>

#include "shell_window.hpp"
#include "webshell/app.hpp"

namespace webshell {

class WindowHandle : public Window {
 public:
  WindowHandle(std::string label, QPointer<ShellWindow> window) : label_(std::move(label)), window_(window) {}
  std::string label() const override { return label_; }
  bool is_webview_window() const override;

 private:
  std::string label_;
  QPointer<ShellWindow> window_;
};

class WebviewHandle : public Webview {
 public:
  WebviewHandle(std::string label, QPointer<ShellWindow> window) : label_(std::move(label)), window_(window) {}
  std::string label() const override { return label_; }
  std::shared_ptr<Window> window() const override;
  Status eval(std::string script) const override;

 private:
  std::string label_;
  QPointer<ShellWindow> window_;
};

}  // namespace webshell
