#pragma once
// A value or a one-line failure message: launcher steps hand their failures
// upward this way and only the process entry prints them.
#include <string>

#include "common/result.hpp"

namespace zorv_mivo {

struct Failure {
  std::string message;
};

// Success that carries nothing.
struct Done {};

template <class T>
using Outcome = Result<T, Failure>;

}  // namespace zorv_mivo
