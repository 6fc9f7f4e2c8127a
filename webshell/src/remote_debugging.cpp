#include "remote_debugging.hpp"

#include <charconv>
#include <cstdlib>

namespace webshell {

bool switches_debugging_off(std::string_view value) {
  const auto colon = value.rfind(':');
  const auto port = colon == std::string_view::npos ? value : value.substr(colon + 1);
  unsigned number = 1;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  return error == std::errc{} && end == port.data() + port.size() && number == 0;
}

void prepare_remote_debugging() {
  const char* value = std::getenv(REMOTE_DEBUGGING_VARIABLE);
  if (value != nullptr && switches_debugging_off(value)) unsetenv(REMOTE_DEBUGGING_VARIABLE);
}

}  // namespace webshell
