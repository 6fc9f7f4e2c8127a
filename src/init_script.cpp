#include "launcher/init_script.hpp"

#include "common/constants.hpp"

namespace zorv_mivo {
namespace {

// One pass does both replacements: a backslash is doubled and a quote gets
// one backslash, which is exactly doubling backslashes first and then
// escaping quotes.
std::string escape_single_quoted(std::string_view token) {
  std::string escaped;
  escaped.reserve(token.size());
  for (char c : token) {
    if (c == '\\' || c == '\'') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::string make_init_script(std::string_view token) {
  std::string script = "window.__ZORV_MIVO__ = { apiBase: '";
  script.append(API_BASE);
  script.append("', session: '");
  script.append(escape_single_quoted(token));
  script.append("' };");
  return script;
}

}  // namespace zorv_mivo
