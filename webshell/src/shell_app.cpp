/*
 * Assembles the running application from its context. The constructor builds the router, the
 * window icon, a profile kept off disk with the app scheme handler installed, and the download
 * saver. create_windows then adds one window per enabled config, keyed by label. get_webview hands
 * out handles that watch a window through a QPointer instead of owning it.
 */
#include "shell_app.hpp"

#include <QImage>

#include "head_scripts.hpp"
#include "webview_handle.hpp"

namespace webshell {
namespace {

AppFacts facts_of(const AppContext& context) {
  return AppFacts{context.package.name, context.package.version.to_string(), context.config.identifier};
}

// The icon pixels are compiled-in data that outlive the application, so the
// image refers to them; QIcon makes its own copy when it renders.
QIcon icon_of(const Icon& icon) {
  // Width and height must be nonzero and the buffer exactly 4 bytes per pixel; a 16×16 icon needs
  // 1024 bytes. Anything else gives a null icon, which windows leave unset.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return {};
  }
  const QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                     static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

ShellApp::ShellApp(const AppContext& context, const InvokeHandler& handler, const ErrorHandler& on_error)
    : router_(context.authority, handler, facts_of(context)),
      icon_(icon_of(context.default_window_icon)),
      profile_(std::make_unique<QWebEngineProfile>()),  // no storage name: nothing on disk
      scheme_(context.config.app.scheme),
      scheme_handler_(std::make_unique<AppSchemeHandler>(
          *context.assets, page_scripts(context.api_scripts, context.config.app.with_global_api), scheme_.host,
          nullptr)),
      download_saver_(*profile_, scheme_, context.config.app.downloads, on_error) {
  // The handler is installed here, before create_windows can open any page on the scheme.
  profile_->installUrlSchemeHandler(QByteArray::fromStdString(scheme_.name), scheme_handler_.get());
}

ShellApp::~ShellApp() {
  // Windows go first, so their pages are gone before the handlers are removed and the profile is
  // destroyed.
  windows_.clear();
  profile_->removeAllUrlSchemeHandlers();
}

Status ShellApp::create_windows(const std::vector<WindowConfig>& windows) {
  for (const auto& config : windows) {
    if (!config.create) continue;
    // A duplicate label stops the loop with an error; windows created before it stay open and
    // registered.
    if (windows_.contains(config.label)) {
      return zorv::unexpected(Error{"a window labelled '" + config.label + "' already exists"});
    }
    auto window = std::make_unique<ShellWindow>(config, scheme_, router_, *profile_, icon_);
    window->open(config);
    windows_.emplace(config.label, std::move(window));
  }
  return {};
}

std::shared_ptr<Webview> ShellApp::get_webview(std::string_view label) const {
  const auto found = windows_.find(label);
  if (found == windows_.end()) return nullptr;
  // The handle keeps the label and a QPointer, so it outlives the window and sees null once the
  // window is deleted.
  return std::make_shared<WebviewHandle>(found->second->label(), QPointer<ShellWindow>(found->second.get()));
}

}  // namespace webshell
