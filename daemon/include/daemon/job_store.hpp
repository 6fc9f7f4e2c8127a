#pragma once
// The newest conversions, kept in memory for the pages that poll for them.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zorv_mivo::daemon {

struct StoredJob {
  std::string id;
  std::shared_ptr<const std::string> json;  // the Job record, serialised once
};

class JobStore {
 public:
  static constexpr std::size_t CAPACITY = 100;

  // `prefix` makes ids unique across restarts, so a page that still shows a
  // job of an earlier daemon never mistakes a new job for it.
  explicit JobStore(std::string prefix);

  // A fresh id for a job about to be added.
  std::string next_id();
  // Adds a finished job as the newest; the oldest beyond CAPACITY is dropped.
  void add(StoredJob job);
  // The newest job's record, or null when there is none or it is the one named `after`.
  std::shared_ptr<const std::string> latest_after(std::string_view after) const;
  std::size_t size() const;

 private:
  const std::string prefix_;
  mutable std::mutex mutex_;
  std::size_t counter_ = 0;
  std::deque<StoredJob> jobs_;  // oldest first
};

}  // namespace zorv_mivo::daemon
