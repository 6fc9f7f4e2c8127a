/*
 * Builds one top-level widget around a single web view. The constructor sets flags, title and
 * icon, gives the view an AppPage in the shared profile, and exposes a CommandBridge to page
 * scripts through a web channel, then sizes and places the window. open loads the app URL and
 * shows the window, and origin reports the page's current URL for the access check.
 */
#include "shell_window.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include "app_page.hpp"
#include "command_bridge.hpp"

namespace webshell {
namespace {

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Qt::WindowFlags flags_for(const WindowConfig& config) {
  // CustomizeWindowHint turns off the default title-bar buttons, so each button appears only when
  // its option asks for it.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (config.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  // A maximize button is offered only on a resizable window.
  if (config.maximizable && config.resizable) flags |= Qt::WindowMaximizeButtonHint;
  if (config.closable) flags |= Qt::WindowCloseButtonHint;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

// Truncates toward zero, so 799.9 becomes 799.
int units(double value) { return static_cast<int>(value); }

}  // namespace

ShellWindow::ShellWindow(const WindowConfig& config, const SchemeConfig& scheme, const CommandRouter& router,
                         QWebEngineProfile& profile, const QIcon& icon)
    : label_(config.label), scheme_(scheme), view_(new QWebEngineView(this)) {
  setWindowFlags(flags_for(config));
  setWindowTitle(qstring(config.title));
  if (!icon.isNull()) setWindowIcon(icon);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  auto* page = new AppPage(profile, scheme, view_);
  // The channel is a child of the page and goes with it; it is set on the page before the page
  // enters the view, and nothing loads until open.
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("__shell"), new CommandBridge(router, *this, channel));
  page->setWebChannel(channel);
  view_->setPage(page);
  apply_geometry(config);
}

void ShellWindow::apply_geometry(const WindowConfig& config) {
  // A bound given on only one axis leaves the other at 0 (no minimum) or QWIDGETSIZE_MAX (no
  // maximum).
  if (config.min_width || config.min_height) {
    setMinimumSize(units(config.min_width.value_or(0)), units(config.min_height.value_or(0)));
  }
  if (config.max_width || config.max_height) {
    setMaximumSize(units(config.max_width.value_or(QWIDGETSIZE_MAX)),
                   units(config.max_height.value_or(QWIDGETSIZE_MAX)));
  }
  resize(units(config.width), units(config.height));
  // Fixing the size after resize pins it at the configured size, already clamped by any bounds set
  // above.
  if (!config.resizable) setFixedSize(size());
  // An explicit position needs both x and y; with only one, centering applies if enabled, and
  // otherwise the window is not moved.
  if (config.x && config.y) {
    move(units(*config.x), units(*config.y));
  } else if (config.center) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // With an 800×600 window and a 1920×1040 available area at the origin, the centre is
      // (959,519), so the window moves to (559,219).
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
}

void ShellWindow::open(const WindowConfig& config) {
  // The page starts loading even when the window then stays hidden.
  view_->setUrl(QUrl(qstring(scheme_.name) + "://" + qstring(scheme_.host) + "/" + qstring(config.url)));
  if (!config.visible) return;
  // Fullscreen wins over maximized when both are set.
  if (config.fullscreen) {
    showFullScreen();
  } else if (config.maximized) {
    showMaximized();
  } else {
    show();
  }
}

CallOrigin ShellWindow::origin() const {
  const QUrl url = view_->page()->url();
  // Both label fields carry the window's label, since the window and its one view share it;
  // is_app_url judges the current URL against the app scheme.
  return CallOrigin{label_, label_, is_app_url(url, scheme_), url.toString().toStdString()};
}

std::string ShellWindow::window_title() const { return windowTitle().toStdString(); }

void ShellWindow::set_window_title(const std::string& title) { setWindowTitle(qstring(title)); }

}  // namespace webshell
