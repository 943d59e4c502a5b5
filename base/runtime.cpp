/*
 * Runs cancellation callbacks and queued jobs, with each object's own mutex guarding its lists.
 * Callbacks and jobs are called with that mutex released, so they may call back into the same
 * object. In a pool, spawn() queues a job, worker_loop() takes it, and the last one to finish
 * wakes wait_idle().
 */
#include "base/runtime.h"

#include <cstdio>
#include <exception>

namespace vardel {

void CancelToken::cancel() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    run.swap(callbacks_);
  }
  for (auto& fn : run) fn();
}

void CancelToken::on_cancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load(std::memory_order_acquire)) {
      // Tested under the lock cancel() swaps under, so `fn` is either in the swapped list or runs
      // below, never lost.
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Queued jobs count against parked threads: with one thread woken but not yet running, a second
  // job makes 2 > 1 and starts a new thread.
  if (waiting_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { worker_loop(); });
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --waiting_;
    if (jobs_.empty()) return;  // stopping with nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      // Jobs catch at their own boundary; this is the last line of defence.
      std::fprintf(stderr, "%s: task failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: task failed\n", name_.c_str());
    }
    // Destroys the job's captures unlocked and before the job stops counting as running, so
    // wait_idle() returns after they are gone.
    job = nullptr;
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace vardel
