#pragma once
// The native end of the page's command bridge, published on a web channel.
// The page calls invoke(); the answer comes back through answered() with the
// same call id.
#include <QObject>
#include <QString>

#include "command_router.hpp"

namespace webshell {

class ShellWindow;

class CommandBridge : public QObject {
  Q_OBJECT

 public:
  CommandBridge(const CommandRouter& router, ShellWindow& window, QObject* parent);

 public slots:
  void invoke(const QString& id, const QString& name, const QString& args);

 signals:
  void answered(const QString& id, bool ok, const QString& payload);

 private:
  const CommandRouter& router_;
  ShellWindow& window_;
};

}  // namespace webshell
