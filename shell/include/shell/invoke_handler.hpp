#pragma once
// The application's one native command, gui_session.
#include "webshell/app.hpp"

namespace zorv_mivo {

// Answers "gui_session" (exactly) with the session token, read afresh on every
// call, as a JSON string; declines every other name without answering, so the
// shell rejects it as not found. Holds no state.
struct InvokeHandler {
  bool operator()(webshell::Invoke&& invoke) const;
};

webshell::InvokeHandler make_invoke_handler();

}  // namespace zorv_mivo
