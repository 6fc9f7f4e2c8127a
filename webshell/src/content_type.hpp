#pragma once
// Content type of a served file, from its name's extension.
#include <string_view>

namespace webshell {

std::string_view content_type_for(std::string_view path);

}  // namespace webshell
