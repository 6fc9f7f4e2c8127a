#include "shell/invoke_handler.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/session.hpp"

namespace zorv_mivo {

namespace {
constexpr std::string_view GUI_SESSION = "gui_session";
}  // namespace

bool InvokeHandler::operator()(webshell::Invoke&& invoke) const {
  if (invoke.command != GUI_SESSION) return false;
  // Arguments are ignored; the token is never cached.
  invoke.responder.resolve(nlohmann::json(session_token()).dump());
  return true;
}

webshell::InvokeHandler make_invoke_handler() { return InvokeHandler{}; }

}  // namespace zorv_mivo
