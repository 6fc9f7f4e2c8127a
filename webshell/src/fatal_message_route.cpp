#include "fatal_message_route.hpp"

#include <QString>
#include <atomic>

namespace webshell {
namespace {

// Qt takes a plain function as its message handler, and engine threads may
// log while a route comes or goes: the route in force, and the handler
// messages go on to (kept after the route ends, for a message in flight).
std::atomic<const FatalMessageRoute*> active{nullptr};
std::atomic<QtMessageHandler> forward{nullptr};

}  // namespace

FatalMessageRoute::FatalMessageRoute(FatalHandler handler) : handler_(std::move(handler)), previous_(nullptr) {
  active = this;
  previous_ = qInstallMessageHandler(&FatalMessageRoute::route);
  forward = previous_;
}

FatalMessageRoute::~FatalMessageRoute() {
  qInstallMessageHandler(previous_);
  active = nullptr;
}

// Every other message, and a fatal one the handler returns from, goes where
// it went before.
void FatalMessageRoute::route(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const FatalMessageRoute* const route = active;
  if (type == QtFatalMsg && route != nullptr && route->handler_) route->handler_(Error{text.toStdString()});
  if (const QtMessageHandler next = forward; next != nullptr) next(type, context, text);
}

}  // namespace webshell
