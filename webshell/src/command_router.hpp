#pragma once
// Routes one page command: built-in ("plugin:") commands through the access
// check to the shell's own implementations, every other name to the
// application's handler.
#include <string>

#include "webshell/app.hpp"

namespace webshell {

// What the built-in commands read from and act on in the calling window.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  virtual std::string window_title() const = 0;
  virtual void set_window_title(const std::string& title) = 0;
};

// The application facts the built-in queries answer with.
struct AppFacts {
  std::string name;
  std::string version;
  std::string identifier;
};

class CommandRouter {
 public:
  CommandRouter(const Authority& authority, const InvokeHandler& handler, AppFacts facts)
      : authority_(authority), handler_(handler), facts_(std::move(facts)) {}

  // Answers exactly once through `responder`, now or (for the application's
  // handler) whenever that handler answers.
  void route(const CallOrigin& origin, CommandHost& host, std::string name, std::string args_json,
             Responder responder) const;

 private:
  void run_builtin(CommandHost& host, const std::string& name, const std::string& args_json,
                   const Responder& responder) const;

  const Authority& authority_;
  const InvokeHandler& handler_;
  AppFacts facts_;
};

}  // namespace webshell
