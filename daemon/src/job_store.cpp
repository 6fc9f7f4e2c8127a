#include "daemon/job_store.hpp"

#include <utility>

namespace zorv_mivo::daemon {

namespace {
constexpr std::string_view LATEST_PREFIX = R"({"job":)";
}

std::string_view PublishedJob::job() const {
  std::string_view text = latest_reply;
  return text.substr(LATEST_PREFIX.size(), text.size() - LATEST_PREFIX.size() - 1);
}

JobStore::JobStore(std::string prefix) : prefix_(std::move(prefix)) {}

std::string JobStore::next_id() {
  std::lock_guard lock(mutex_);
  return prefix_ + "-" + std::to_string(++counter_);
}

void JobStore::publish(std::shared_ptr<const PublishedJob> job) {
  std::shared_ptr<const PublishedJob> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(newest_, std::move(job));
  }
  // `previous` is freed here, outside the lock, unless a reply still sends it.
}

std::shared_ptr<const PublishedJob> JobStore::latest_after(std::string_view after) const {
  std::lock_guard lock(mutex_);
  if (!newest_ || newest_->id == after) return nullptr;
  return newest_;
}

}  // namespace zorv_mivo::daemon
