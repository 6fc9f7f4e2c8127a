#pragma once
// The shell's application: build it from an AppContext, hand it a command
// handler and a one-shot setup step, run it. No Qt type appears here.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/assets.hpp"
#include "webshell/authority.hpp"
#include "webshell/config.hpp"
#include "webshell/result.hpp"

namespace webshell {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<std::string> app_icon;  // the application's own icon file
  Icon default_window_icon;
  Authority authority;
  std::unique_ptr<AssetStore> assets;
  // Page-side API scripts, put into every served document in order. The
  // first is the global API, left out unless config.app.with_global_api.
  std::vector<std::string_view> api_scripts;
};

// One answer to one page command. Exactly one of resolve/reject takes effect;
// later calls are ignored. Copies share the same channel.
class Responder {
 public:
  class Channel;
  explicit Responder(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  void resolve(std::string json_value) const;  // a serialised JSON value
  void reject(std::string message) const;

 private:
  std::shared_ptr<Channel> channel_;
};

// A page command handed to the application's handler.
struct Invoke {
  std::string command;
  std::string args_json;
  std::string webview_label;
  Responder responder;
  std::vector<CommandGrant> acl;
};

// Returns true when the command was handled and answered.
using InvokeHandler = std::function<bool(Invoke&&)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // True when every web view the window holds carries the window's label.
  virtual bool is_webview_window() const = 0;
};

class Webview {
 public:
  virtual ~Webview() = default;
  virtual std::string label() const = 0;
  virtual std::shared_ptr<Window> window() const = 0;
  // Queues the script for the UI thread and returns at once; it runs in the
  // main frame if there is one then.
  virtual Status eval(std::string script) const = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual std::shared_ptr<Webview> get_webview(std::string_view label) const = 0;
};

using SetupFn = std::function<Status(App&)>;

// Receives a failure that no call can return and that the application goes
// on after (a download that could not be saved).
using ErrorHandler = std::function<void(const Error&)>;

// Receives the engine's fatal message (no usable platform plugin, no
// display): the process cannot go on, so the handler ends it. Should it return, the
// message is reported as Qt does and the process aborts.
using FatalHandler = std::function<void(const Error&)>;

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  Builder&& invoke_handler(InvokeHandler handler) &&;
  Builder&& setup(SetupFn step) &&;
  // By default errors are written to standard error, and fatal messages are
  // left to Qt.
  Builder&& on_error(ErrorHandler handler) &&;
  Builder&& on_fatal(FatalHandler handler) &&;

  // Takes over the calling (main) thread until the application ends; an
  // error when it cannot start or its windows or setup step fail, and what
  // the application's handler or setup step threw is thrown again here. In
  // an engine helper process it ends the process with status 0 instead.
  // `argc` and `argv` are the process's arguments as main received them: Qt
  // takes its own options from them and refers to them for the
  // application's whole life, so they must outlive the run (main's own do).
  Status run(AppContext context, int& argc, char** argv) &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webshell
