#pragma once
// The asynchronous task runtime: a pool of worker threads for command bodies and long-running
// tasks (streams, downloads) and a separate pool for blocking work. A pool grows when every
// thread is busy, so a long task never starves the others.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vardel {

// Cancellation of one task: cancel() marks it and runs the registered callbacks once (for
// example to wake a transfer); the task checks cancelled() at its next wait.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Runs `fn` at cancel(), or at once when already cancelled.
  void on_cancel(std::function<void()> fn);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
};

class TaskPool {
 public:
  explicit TaskPool(std::string name) : name_(std::move(name)) {}
  ~TaskPool();  // runs what is queued, then joins every thread
  TaskPool(const TaskPool&) = delete;

  void spawn(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void worker_loop();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t waiting_ = 0;  // threads parked for a job
  size_t running_ = 0;
  bool stopping_ = false;
};

struct Runtime {
  TaskPool workers{"vardel-worker"};
  TaskPool blocking{"vardel-blocking"};
};

}  // namespace vardel
