#include "daemon/conversion_pool.hpp"

#include <malloc.h>

#include <algorithm>
#include <span>
#include <utility>

#include "daemon/job_reply.hpp"
#include "daemon/vectorize_request.hpp"

namespace zorv_mivo::daemon {

class ConversionPool::Job {
 public:
  Job(std::string request_body, Reservation upload_share, ConversionDone on_done)
      : body(std::move(request_body)), upload(std::move(upload_share)), done(std::move(on_done)) {}

  std::string body;
  Reservation upload;   // the upload budget: the body, then the decoded PNG
  ConversionDone done;  // called through finish()
  bool decoded = false;
  SharedMemory png;  // shared with the worker that converts it
  std::string filename;
  ImageSize size;
  std::uint64_t need = 0;  // conversion budget asked for before stage 1
  Reservation share;       // the conversion budget, once admitted
};

namespace {

// Gives back the job's memory and budget shares (its connection may hold the
// job a while longer), then calls its callback once and lets go of it.
void finish(ConversionPool::Job& job, Outcome<std::shared_ptr<const PublishedJob>> result) {
  std::string().swap(job.body);
  job.png = SharedMemory();
  job.upload = Reservation();
  job.share = Reservation();
  auto done = std::exchange(job.done, nullptr);
  if (done) done(std::move(result));
}

// The answer to a job the pool drops because it is shutting down.
zorv::unexpected<ApiError> shutting_down() { return zorv::unexpected(ApiError{503, "the daemon is shutting down"}); }

// The PNG and the file name of a VectorizeRequest, the PNG decoded straight
// into the memory the worker reads it from; the body is freed once read.
Outcome<void> read_request(std::string& body, SharedMemory& png, std::string& filename) {
  const auto allocate = [&png](std::size_t bytes) -> Outcome<std::span<std::byte>> {
    auto shared = SharedMemory::create(bytes);
    if (!shared) return zorv::unexpected(shared.error());
    png = *std::move(shared);
    return std::as_writable_bytes(png.bytes());
  };
  auto request = read_vectorize_request(body, allocate);
  std::string().swap(body);
  if (!request) {
    png = SharedMemory();
    return zorv::unexpected(request.error());
  }
  filename = std::move(request->filename);
  return {};
}

}  // namespace

ConversionPool::ConversionPool(Engine engine, JobStore& jobs, std::shared_ptr<MemoryBudget> budget,
                               PoolSettings settings)
    : engine_(std::move(engine)),
      jobs_(jobs),
      budget_(std::move(budget)),
      settings_(settings),
      workers_(settings_.workers ? std::make_unique<WorkerPool>(*settings_.workers, settings_.threads, budget_)
                                 : nullptr) {
  budget_->on_release([this] {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  });
  for (unsigned i = 0; i < std::max(1u, settings_.threads); ++i) threads_.emplace_back([this] { work(); });
}

ConversionPool::~ConversionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  budget_->on_release(nullptr);
}

ConversionPool::Ticket ConversionPool::submit(std::string body, Reservation upload, ConversionDone done) {
  auto job = std::make_shared<Job>(std::move(body), std::move(upload), std::move(done));
  enqueue(to_read_, job);
  return job;
}

void ConversionPool::enqueue(std::deque<std::shared_ptr<Job>>& queue, const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue.push_back(job);
      wake_.notify_one();
      return;
    }
  }
  finish(*job, shutting_down());
}

void ConversionPool::cancel(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  for (auto* queue : {&to_read_, &to_admit_}) {
    if (const auto it = std::find(queue->begin(), queue->end(), ticket); it != queue->end()) queue->erase(it);
  }
}

bool ConversionPool::shut_down(std::chrono::milliseconds grace) {
  std::deque<std::shared_ptr<Job>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(to_read_);
  dropped.insert(dropped.end(), to_admit_.begin(), to_admit_.end());
  to_admit_.clear();
  wake_.notify_all();
  lock.unlock();
  for (const auto& job : dropped) finish(*job, shutting_down());
  dropped.clear();
  lock.lock();
  if (wake_.wait_for(lock, grace, [this] { return busy_ == 0; })) return true;
  if (!workers_) return false;
  // Past the grace the workers' jobs are abandoned: killed, their callers
  // return at once, and the pool can be joined.
  lock.unlock();
  workers_->kill_running();
  return false;
}

void ConversionPool::work() {
  std::unique_lock lock(mutex_);
  while (auto job = next_job(lock)) {
    ++busy_;
    lock.unlock();
    const bool admitted = job->decoded;
    run(job);
    job.reset();  // frees its memory and budget shares outside the lock
    // The libraries' many small blocks otherwise stay with the process after a
    // large conversion; give the free pages back.
    malloc_trim(0);
    lock.lock();
    --busy_;
    if (admitted) --running_;
    wake_.notify_all();
  }
}

// The oldest decoded job once its share fits, or alone: when nothing runs and
// the budget holds nothing but the stored job that no reply is sending (which
// the new job's publication lets go), so the heaviest job still proceeds.
// Else the oldest body to decode; null when stopping.
std::shared_ptr<ConversionPool::Job> ConversionPool::next_job(std::unique_lock<std::mutex>& lock) {
  while (!stopping_) {
    if (!to_admit_.empty()) {
      auto& head = to_admit_.front();
      auto share = budget_->try_reserve(head->need);
      if (!share && running_ == 0 && budget_->in_use() <= jobs_.bytes_held_alone()) {
        share = budget_->reserve_anyway(head->need);
      }
      if (share) {
        auto job = std::move(head);
        to_admit_.pop_front();
        job->share = *std::move(share);
        ++running_;
        return job;
      }
    }
    if (!to_read_.empty()) {
      auto job = std::move(to_read_.front());
      to_read_.pop_front();
      return job;
    }
    // A reply that ends gives back no budget while the store keeps its job,
    // so a job waiting to run alone looks again now and then.
    if (to_admit_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  return nullptr;
}

void ConversionPool::run(const std::shared_ptr<Job>& job) {
  try {
    if (!job->decoded) return decode(job);
    convert(*job);
  } catch (const std::exception& e) {
    finish(*job, zorv::unexpected(ApiError{500, std::string("internal error: ") + e.what()}));
  }
}

// Reads the request and the PNG's size, then queues the job for admission
// with the peak its size allows.
void ConversionPool::decode(const std::shared_ptr<Job>& job) {
  if (auto read = read_request(job->body, job->png, job->filename); !read) {
    return finish(*job, zorv::unexpected(read.error()));
  }
  auto size = engine_.size(job->png.view());
  if (!size) return finish(*job, zorv::unexpected(size.error()));
  job->size = *size;
  job->need = worst_peak_bytes(job->size, job->png.size(), settings_.max_rectangles);
  job->upload.shrink_to(job->png.size());
  job->decoded = true;
  enqueue(to_admit_, job);
}

// Stages 1 and 2 with the share cut to the prediction once the rectangles
// are known, the reply text (the share cut to its size and handed to it),
// publication.
void ConversionPool::convert(Job& job) {
  job.upload = Reservation();  // the share now covers the PNG
  auto converted = run_stages(job);
  if (!converted) return finish(job, zorv::unexpected(converted.error()));
  auto published = std::make_shared<PublishedJob>();
  published->id = jobs_.next_id();
  published->latest_reply =
      latest_reply_text(published->id, job.filename, job.png.view(), converted->passed, converted->svg, converted->pdf);
  converted = zorv::unexpected(ApiError{});  // the documents are in the reply now
  job.png = SharedMemory();
  job.share.shrink_to(published->latest_reply.capacity());
  published->memory = std::move(job.share);
  jobs_.publish(published);
  finish(job, std::shared_ptr<const PublishedJob>(std::move(published)));
}

Outcome<Converted> ConversionPool::run_stages(Job& job) {
  const auto on_prepared = [&job](std::uint64_t rects, std::uint64_t colours) {
    job.share.shrink_to(predicted_peak_bytes(job.size, rects, colours, job.png.size()));
  };
  if (workers_) return workers_->convert(job.png, settings_.max_rectangles, job.need, on_prepared);
  auto prepared = engine_.prepare(job.png.view(), settings_.max_rectangles);
  if (!prepared) return zorv::unexpected(prepared.error());
  on_prepared(prepared->shapes.rects.size(), prepared->shapes.colours.size());
  auto conversion = engine_.finish(*prepared);
  prepared = zorv::unexpected(ApiError{});  // the image and the rectangles are no longer needed
  if (!conversion) return zorv::unexpected(conversion.error());
  auto owner = std::make_shared<const Conversion>(*std::move(conversion));
  return Converted{owner->passed, owner->svg, owner->pdf, owner};
}

}  // namespace zorv_mivo::daemon
