#pragma once
// Engine helper processes run the same program under telltale names.
#include <string>
#include <string_view>

namespace webshell {

// True when an executable file name is one the engine gives its helpers.
bool is_engine_helper_name(std::string_view file_name);

// The running executable's file name, or empty when it cannot be read.
std::string running_executable_name();

}  // namespace webshell
