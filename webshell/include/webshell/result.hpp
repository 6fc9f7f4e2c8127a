#pragma once
// A value or an error text: failures travel upward as values.
#include <expected>
#include <string>

namespace webshell {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Success carries nothing.
using Status = Result<void>;

}  // namespace webshell
