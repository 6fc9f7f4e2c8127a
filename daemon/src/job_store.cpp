#include "daemon/job_store.hpp"

namespace zorv_mivo::daemon {

JobStore::JobStore(std::string prefix) : prefix_(std::move(prefix)) {}

std::string JobStore::next_id() {
  std::lock_guard lock(mutex_);
  return prefix_ + "-" + std::to_string(++counter_);
}

void JobStore::add(StoredJob job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (jobs_.size() > CAPACITY) jobs_.pop_front();
}

std::shared_ptr<const std::string> JobStore::latest_after(std::string_view after) const {
  std::lock_guard lock(mutex_);
  if (jobs_.empty() || jobs_.back().id == after) return nullptr;
  return jobs_.back().json;
}

std::size_t JobStore::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace zorv_mivo::daemon
