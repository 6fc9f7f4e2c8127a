#pragma once
// Puts the shell's initialization scripts into a served HTML document.
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// The document with one inline <script> per script, in order, at the very
// beginning of its <head>; a head is created when the document has none.
std::string insert_head_scripts(std::string_view html, const std::vector<std::string_view>& scripts);

// The scripts documents get: the application's page-side API scripts, the
// first of which (the global API) only when `with_global_api` is on.
std::vector<std::string_view> page_scripts(const std::vector<std::string_view>& api_scripts, bool with_global_api);

}  // namespace webshell
