#pragma once
// A value or an error text: failures travel upward as values.
#include <string>
#include "common/expected.hpp"

namespace webshell {

struct Error {
  std::string message;
};

template <class T>
using Result = zorv::expected<T, Error>;

// Success carries nothing.
using Status = Result<void>;

}  // namespace webshell
