#pragma once
// A value or a one-line failure message: launcher steps hand their failures
// upward this way and only the process entry prints them.
#include <string>
#include "common/expected.hpp"

namespace zorv_mivo {

struct Failure {
  std::string message;
};

template <class T>
using Outcome = zorv::expected<T, Failure>;

}  // namespace zorv_mivo
