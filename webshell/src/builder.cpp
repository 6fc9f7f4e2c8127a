/*
 * Collects an application's handlers in a Builder and runs the Qt application with them. run exits
 * at once in the engine's helper processes and checks the context. Before QApplication exists, it
 * then sets up fatal-message routing, remote debugging and the scheme. Window creation and setup
 * are queued for the first turn of the event loop. Exceptions from the invoke handler or from
 * setup are kept in an EscapedException and rethrown after the loop ends; a failed setup ends the
 * loop with status 1 and is returned as an error.
 */
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "escaped_exception.hpp"
#include "fatal_message_route.hpp"
#include "helper_process.hpp"
#include "remote_debugging.hpp"
#include "scheme_registration.hpp"
#include "shell_app.hpp"
#include "webshell/app.hpp"

namespace webshell {

struct Builder::State {
  // The defaults decline every call, let setup succeed, and write each error to stderr.
  InvokeHandler handler = [](Invoke&&) { return false; };
  SetupFn setup = [](App&) -> Status { return {}; };
  ErrorHandler on_error = [](const Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    std::fflush(stderr);
  };
  FatalHandler on_fatal;
};

namespace {

// Runs once the event loop is up: windows first, then the asset store's and
// the application's setup steps, each exactly once.
Status set_up(ShellApp& app, AppContext& context, SetupFn setup) {
  if (auto created = app.create_windows(context.config.app.windows); !created) return created;
  context.assets->setup();
  return setup(app);
}

// The application's handler, with what it throws kept for run's caller; the
// call it was given is left unanswered, the application ends.
InvokeHandler guarded(const InvokeHandler& handler, EscapedException& escaped) {
  // Both captures are references, so handler and escaped must outlive the returned function; in
  // run they live until exec returns.
  return [&handler, &escaped](Invoke&& call) {
    try {
      return handler(std::move(call));
    } catch (...) {
      escaped.keep_current();
      // Reporting the call as handled keeps the router from also rejecting it as "not found".
      return true;
    }
  };
}

}  // namespace

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder&& Builder::invoke_handler(InvokeHandler handler) && {
  state_->handler = std::move(handler);
  return std::move(*this);
}

Builder&& Builder::setup(SetupFn step) && {
  state_->setup = std::move(step);
  return std::move(*this);
}

Builder&& Builder::on_error(ErrorHandler handler) && {
  state_->on_error = std::move(handler);
  return std::move(*this);
}

Builder&& Builder::on_fatal(FatalHandler handler) && {
  state_->on_fatal = std::move(handler);
  return std::move(*this);
}

Status Builder::run(AppContext context, int& argc, char** argv) && {
  // The engine's helper processes run this same program; they open nothing.
  if (is_engine_helper_name(running_executable_name())) std::exit(0);
  if (!context.assets) return zorv::unexpected(Error{"the application has no asset store"});
  const SchemeConfig& scheme = context.config.app.scheme;
  if (auto checked = check_scheme(scheme); !checked) return checked;

  const FatalMessageRoute fatal_route(std::move(state_->on_fatal));
  prepare_remote_debugging();
  register_app_scheme(scheme.name);
  // Qt reads this attribute only when it is set before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qt_app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromStdString(context.package.name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.package.version.to_string()));

  EscapedException escaped;
  const InvokeHandler handler = guarded(state_->handler, escaped);
  ShellApp app(context, handler, state_->on_error);
  std::optional<Error> setup_failure;
  // Runs once the event loop is turning, so windows are created with it running; the setup step is
  // moved into the lambda and runs once.
  QTimer::singleShot(0, &qt_app, [&, setup = std::move(state_->setup)]() mutable {
    try {
      if (auto status = set_up(app, context, std::move(setup)); !status) {
        setup_failure = Error{"Failed to setup app: " + status.error().message};
        QCoreApplication::exit(1);
      }
    } catch (...) {
      escaped.keep_current();
    }
  });
  const int status = QApplication::exec();
  escaped.rethrow_if_any();
  if (setup_failure) return zorv::unexpected(*setup_failure);
  // setup_failure is checked first, so its message is returned instead of the bare status 1 that
  // its exit() produced.
  if (status != 0) return zorv::unexpected(Error{"the event loop ended with status " + std::to_string(status)});
  return {};
}

}  // namespace webshell
