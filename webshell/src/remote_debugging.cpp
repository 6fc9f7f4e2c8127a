/*
 * Screens the remote-debugging variable before the engine reads it, keeping it only when it holds
 * a nonzero, all-digit port.
 */
#include "remote_debugging.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace webshell {

bool opens_loopback_debugging(std::string_view value) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The last test rejects all-zero text such as "0" or "000", while "9222" passes.
  return !value.empty() && std::ranges::all_of(value, is_digit) && value.find_first_not_of('0') != value.npos;
}

void prepare_remote_debugging() {
  const std::string name(REMOTE_DEBUGGING_VARIABLE);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && !opens_loopback_debugging(value)) unsetenv(name.c_str());
}

}  // namespace webshell
