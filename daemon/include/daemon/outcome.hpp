#pragma once
// Results that carry either a value or the failure that stopped it.
#include <string>
#include <utility>
#include <variant>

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
class Outcome {
 public:
  Outcome(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Outcome(E error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<E>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace zorv_mivo::daemon
