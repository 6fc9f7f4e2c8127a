#pragma once
// The one-line page script that offers the daemon's base URL and the token.
#include <string>
#include <string_view>

namespace zorv_mivo {

// window.__ZORV_MIVO__ = { apiBase: '<API_BASE>', session: '<token>' };
// with backslashes in the token doubled first, then quotes escaped.
std::string make_init_script(std::string_view token);

}  // namespace zorv_mivo
