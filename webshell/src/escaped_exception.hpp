#pragma once
// Qt's event handling cannot carry an exception: one thrown by the
// application's code that the shell calls from the event loop (its command
// handler, its setup step) is kept here instead, the event loop ends, and the
// shell's run throws it again to its own caller.
#include <exception>

namespace webshell {

class EscapedException {
 public:
  // Keeps the exception being handled (only the first one counts) and asks
  // the event loop to end.
  void keep_current() noexcept;
  // Throws the kept exception, if any.
  void rethrow_if_any() const;

 private:
  std::exception_ptr first_;
};

}  // namespace webshell
