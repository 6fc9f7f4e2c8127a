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

std::uint64_t JobStore::bytes_held_alone() const {
  // Replies take their copies from latest_after, under this lock, or from the
  // publishing thread, which holds its own until it hands it over: a count
  // of one means no reply holds the job.
  std::lock_guard lock(mutex_);
  return newest_ && newest_.use_count() == 1 ? newest_->memory.bytes() : 0;
}

}  // namespace zorv_mivo::daemon
