/*
 * Counts bytes in use against a fixed total. A Reservation keeps a shared_ptr to its budget and
 * returns its bytes when it is shrunk, reassigned or destroyed, and each return calls the release
 * listener. Budgets are made through create so that shared_from_this, which every reservation
 * needs, has an owner.
 */
#include "daemon/memory_budget.hpp"

#include <algorithm>
#include <utility>

namespace zorv_mivo::daemon {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Returns this object's own bytes before it takes over the other's, so no bytes are held twice
    // or lost.
    shrink_to(0);
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryBudget::Reservation::~Reservation() { shrink_to(0); }

void MemoryBudget::Reservation::shrink_to(std::uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  const auto returned = bytes_ - bytes;
  bytes_ = bytes;
  budget_->give_back(returned);
}

bool MemoryBudget::Reservation::try_grow_to(std::uint64_t bytes) {
  if (bytes <= bytes_) return true;
  if (!budget_ || !budget_->try_take(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

std::shared_ptr<MemoryBudget> MemoryBudget::create(std::uint64_t total) {
  return std::shared_ptr<MemoryBudget>(new MemoryBudget(total));
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::optional<MemoryBudget::Reservation> MemoryBudget::try_reserve(std::uint64_t bytes) {
  if (!try_take(bytes)) return std::nullopt;
  return Reservation(shared_from_this(), bytes);
}

bool MemoryBudget::try_take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // reserve_anyway can push in_use_ past total_, and the min turns the free room into zero instead
  // of wrapping. With a total of 100 and 120 in use, any nonzero request is refused.
  if (bytes > total_ - std::min(in_use_, total_)) return false;
  in_use_ += bytes;
  return true;
}

MemoryBudget::Reservation MemoryBudget::reserve_anyway(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  in_use_ += bytes;
  return Reservation(shared_from_this(), bytes);
}

void MemoryBudget::on_release(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    listener = listener_;
  }
  // The listener is copied under the lock and called after the lock is released, so a listener
  // that reserves again does not run while mutex_ is held.
  if (listener) listener();
}

}  // namespace zorv_mivo::daemon
