#include "shell/setup_hook.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "shell/app_context.hpp"

namespace zorv_mivo {
namespace {

void offer_script(const webshell::App& app, const std::string& script) {
  const auto webview = app.get_webview(MAIN_WINDOW_LABEL);
  if (!webview) return;
  const auto window = webview->window();
  if (!window || !window->is_webview_window()) return;
  (void)webview->eval(script);  // a script that cannot be queued is ignored
}

}  // namespace

webshell::SetupFn make_setup_hook(std::string init_script) {
  // std::function needs a copyable target, so the text lives in one shared
  // cell: whichever copy runs first evaluates it and empties the cell, so the
  // script is evaluated at most once and released right after.
  auto cell = std::make_shared<std::optional<std::string>>(std::move(init_script));
  return [cell = std::move(cell)](webshell::App& app) -> webshell::Status {
    if (*cell) {
      offer_script(app, **cell);
      cell->reset();
    }
    return {};
  };
}

}  // namespace zorv_mivo
