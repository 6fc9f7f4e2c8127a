#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "helper_process.hpp"
#include "process_arguments.hpp"
#include "remote_debugging.hpp"
#include "scheme_registration.hpp"
#include "shell_app.hpp"
#include "webshell/app.hpp"

namespace webshell {

struct Builder::State {
  InvokeHandler handler = [](Invoke&&) { return false; };
  SetupFn setup = [](App&) -> Status { return Ok{}; };
  ErrorHandler on_error = [](const Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    std::fflush(stderr);
  };
};

namespace {

[[noreturn]] void fail_setup(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs once the event loop is up: windows first, then the asset store's and
// the application's setup steps, each exactly once.
void set_up(ShellApp& app, AppContext& context, SetupFn setup) {
  if (auto created = app.create_windows(context.config.app.windows); !created) fail_setup(created.error().message);
  context.assets->setup();
  if (auto status = setup(app); !status) fail_setup(status.error().message);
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

Status Builder::run(AppContext context) && {
  // The engine's helper processes run this same program; they open nothing.
  if (is_engine_helper_name(running_executable_name())) std::exit(0);
  if (!context.assets) return Error{"the application has no asset store"};

  prepare_remote_debugging();
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt keeps referring to argc and argv: they live as long as the application.
  ProcessArguments arguments = ProcessArguments::of_this_process();
  QApplication qt_app(arguments.argc(), arguments.argv());
  QCoreApplication::setApplicationName(QString::fromStdString(context.package.name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context.package.version.to_string()));

  ShellApp app(context, state_->handler, state_->on_error);
  QTimer::singleShot(0, &qt_app, [&app, &context, setup = std::move(state_->setup)]() mutable {
    set_up(app, context, std::move(setup));
  });
  const int status = QApplication::exec();
  if (status != 0) return Error{"the event loop ended with status " + std::to_string(status)};
  return Ok{};
}

}  // namespace webshell
