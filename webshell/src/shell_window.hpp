#pragma once
// One configured window holding one web view with the same label, its page
// wired to the command bridge.
#include <QIcon>
#include <QWidget>
#include <string>

#include "command_router.hpp"
#include "webshell/config.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace webshell {

class ShellWindow : public QWidget, public CommandHost {
 public:
  ShellWindow(const WindowConfig& config, const SchemeConfig& scheme, const CommandRouter& router,
              QWebEngineProfile& profile, const QIcon& icon);

  const std::string& label() const { return label_; }
  QWebEngineView& view() const { return *view_; }
  // Who is calling, as the access check sees it: this window's page.
  CallOrigin origin() const;
  // Shows the window as configured and starts loading its page.
  void open(const WindowConfig& config);

  std::string window_title() const override;
  void set_window_title(const std::string& title) override;

 private:
  void apply_geometry(const WindowConfig& config);

  std::string label_;
  SchemeConfig scheme_;
  QWebEngineView* view_;
};

}  // namespace webshell
