#pragma once
// The newest conversion, kept for the pages that poll for it: only the
// newest can ever be asked for, so it is the only one held.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "daemon/memory_budget.hpp"

namespace zorv_mivo::daemon {

// One finished job as ready reply text, shared by every reply that sends it.
struct PublishedJob {
  std::string id;
  std::string latest_reply;  // {"job":<Job>}, the whole reply of GET /v1/jobs/latest
  Reservation memory;        // the budget share its text takes, held as long as the text

  // The Job record alone, the reply of POST /v1/vectorize.
  std::string_view job() const;
};

class JobStore {
 public:
  // `prefix` makes ids unique across restarts, so a page that still shows a
  // job of an earlier daemon never mistakes a new job for it.
  explicit JobStore(std::string prefix);

  // A fresh id for a job about to be published.
  std::string next_id();
  // Makes `job` the newest; the one before is let go.
  void publish(std::shared_ptr<const PublishedJob> job);
  // The newest job, or null when there is none or it is the one named `after`.
  std::shared_ptr<const PublishedJob> latest_after(std::string_view after) const;
  // The budget share of the newest job while nothing but the store holds it
  // (no reply is sending it), else 0.
  std::uint64_t bytes_held_alone() const;

 private:
  const std::string prefix_;
  mutable std::mutex mutex_;
  std::size_t counter_ = 0;
  std::shared_ptr<const PublishedJob> newest_;
};

}  // namespace zorv_mivo::daemon
