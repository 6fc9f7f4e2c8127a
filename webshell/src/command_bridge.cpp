#include "command_bridge.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "shell_window.hpp"
#include "webshell/responder_channel.hpp"

namespace webshell {

CommandBridge::CommandBridge(const CommandRouter& router, ShellWindow& window, QObject* parent)
    : QObject(parent), router_(router), window_(window) {}

void CommandBridge::invoke(const QString& id, const QString& name, const QString& args) {
  // An answer may come from any thread and after the page is gone: it is
  // posted to the UI thread and dropped there if the bridge no longer exists.
  QPointer<CommandBridge> self(this);
  auto responder = make_responder([self, id](bool ok, std::string payload) {
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self, id, ok, text = QString::fromStdString(payload)] {
          if (self) emit self->answered(id, ok, text);
        },
        Qt::QueuedConnection);
  });
  router_.route(window_.origin(), window_, name.toStdString(), args.toStdString(), std::move(responder));
}

}  // namespace webshell
