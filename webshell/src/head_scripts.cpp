#include "head_scripts.hpp"

#include <cctype>

#include "ascii_case.hpp"

namespace webshell {
namespace {

// Position just after the start tag `<name ...>`, or npos. The tag name must
// end there, so "<head" does not match "<header".
std::size_t after_start_tag(std::string_view html, std::string_view name) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const std::size_t end_of_name = at + 1 + name.size();
    if (end_of_name > html.size() || !equals_ignoring_case(html.substr(at + 1, name.size()), name)) continue;
    if (end_of_name < html.size()) {
      const char next = html[end_of_name];
      if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;
    }
    const auto close = html.find('>', end_of_name);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

// Inline script text may not contain sequences that end or re-mode the
// script element; both escapes are no-ops in JavaScript strings and regexps.
std::string escape_for_inline(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    out.push_back(script[i]);
    if (script[i] != '<') continue;
    const auto rest = script.substr(i + 1);
    if (rest.starts_with("!--") || (rest.size() >= 7 && equals_ignoring_case(rest.substr(0, 7), "/script"))) {
      out.push_back('\\');
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> page_scripts(const std::vector<std::string_view>& api_scripts, bool with_global_api) {
  if (with_global_api || api_scripts.empty()) return api_scripts;
  return {api_scripts.begin() + 1, api_scripts.end()};
}

std::string insert_head_scripts(std::string_view html, const std::vector<std::string_view>& scripts) {
  std::string elements;
  for (const auto script : scripts) elements += "<script>" + escape_for_inline(script) + "</script>";

  std::string out(html);
  if (const auto head = after_start_tag(html, "head"); head != std::string_view::npos) {
    return out.insert(head, elements);
  }
  // Without a head, it goes right after <html>, else after the doctype (never
  // before it, which would switch the document to quirks mode).
  auto at = after_start_tag(html, "html");
  if (at == std::string_view::npos) at = after_start_tag(html, "!doctype");
  return out.insert(at == std::string_view::npos ? 0 : at, "<head>" + elements + "</head>");
}

}  // namespace webshell
