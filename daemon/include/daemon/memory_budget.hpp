#pragma once
// Bytes of memory handed out against a fixed total, each share returned by
// the Reservation that holds it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zorv_mivo::daemon {

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
 public:
  // A share of the budget, given back when it ends or shrinks.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    std::uint64_t bytes() const { return bytes_; }
    // Gives back everything above `bytes`.
    void shrink_to(std::uint64_t bytes);
    // Grows the share to `bytes` when the difference fits beside what is
    // handed out; false, the share unchanged, otherwise.
    bool try_grow_to(std::uint64_t bytes);

   private:
    friend class MemoryBudget;
    Reservation(std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  static std::shared_ptr<MemoryBudget> create(std::uint64_t total);

  std::uint64_t total() const { return total_; }
  std::uint64_t in_use() const;

  // A share of `bytes` when it fits beside what is handed out; nothing otherwise.
  std::optional<Reservation> try_reserve(std::uint64_t bytes);
  // A share of `bytes` even beyond the total: for work already judged to be
  // the only way forward (the caller decides when).
  Reservation reserve_anyway(std::uint64_t bytes);
  // Called, outside the budget's lock, whenever bytes come back.
  void on_release(std::function<void()> listener);

 private:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}
  bool try_take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::uint64_t in_use_ = 0;
  std::function<void()> listener_;
};

using Reservation = MemoryBudget::Reservation;

}  // namespace zorv_mivo::daemon
