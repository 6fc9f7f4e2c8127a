#pragma once
// A value or a one-line failure message: launcher steps hand their failures
// upward this way and only the process entry prints them.
#include <string>
#include <utility>
#include <variant>

namespace zorv_mivo {

struct Failure {
  std::string message;
};

// Success that carries nothing.
struct Done {};

template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::move(value)) {}
  Outcome(Failure failure) : v_(std::move(failure)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& message() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace zorv_mivo
