#pragma once
// Qt ends the process after a fatal message (qFatal); while a route lives,
// such a message goes to the application's fatal handler first, so that the
// application, not Qt, reports it and chooses how the process ends.
#include <QtGlobal>

#include "webshell/app.hpp"

namespace webshell {

class FatalMessageRoute {
 public:
  explicit FatalMessageRoute(FatalHandler handler);
  ~FatalMessageRoute();
  FatalMessageRoute(const FatalMessageRoute&) = delete;
  FatalMessageRoute& operator=(const FatalMessageRoute&) = delete;

 private:
  static void route(QtMsgType type, const QMessageLogContext& context, const QString& text);

  FatalHandler handler_;
  QtMessageHandler previous_;
};

}  // namespace webshell
