#pragma once
// Results that carry either a value or the failure that stopped it.
#include <string>
#include "common/expected.hpp"

namespace zorv_mivo::daemon {

// A failure with the status the API answers with and a readable text.
struct ApiError {
  int status = 500;
  std::string message;
};

// A start-up failure: the text for stderr and the exit status to end with.
struct StartError {
  int exit_code = 1;
  std::string message;
};

template <typename T, typename E = ApiError>
using Outcome = zorv::expected<T, E>;

}  // namespace zorv_mivo::daemon
