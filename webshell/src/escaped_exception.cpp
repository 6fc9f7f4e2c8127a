/*
 * Holds the first exception escaping event handling and ends the event loop, so it can be rethrown
 * later.
 */
#include "escaped_exception.hpp"

#include <QCoreApplication>

namespace webshell {

void EscapedException::keep_current() noexcept {
  if (!first_) first_ = std::current_exception();
  QCoreApplication::exit(1);
}

void EscapedException::rethrow_if_any() const {
  if (first_) std::rethrow_exception(first_);
}

}  // namespace webshell
