#pragma once
// The running application: its windows, the profile their pages share, the
// scheme handler and the command router. Lives on the UI thread.
#include <QIcon>
#include <QWebEngineProfile>
#include <map>
#include <memory>
#include <string>

#include "app_scheme_handler.hpp"
#include "command_router.hpp"
#include "download_saver.hpp"
#include "shell_window.hpp"
#include "webshell/app.hpp"

namespace webshell {

class ShellApp : public App {
 public:
  ShellApp(const AppContext& context, const InvokeHandler& handler, const ErrorHandler& on_error);
  ~ShellApp() override;

  // Creates and opens every configured window whose `create` is on.
  Status create_windows(const std::vector<WindowConfig>& windows);

  std::shared_ptr<Webview> get_webview(std::string_view label) const override;

 private:
  CommandRouter router_;
  QIcon icon_;
  // Declared before the windows: pages must go before their profile.
  std::unique_ptr<QWebEngineProfile> profile_;
  SchemeConfig scheme_;
  std::unique_ptr<AppSchemeHandler> scheme_handler_;
  DownloadSaver download_saver_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
};

}  // namespace webshell
