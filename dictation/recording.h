#pragma once
// The dictation in progress: its two threads and the flags that end them.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

namespace vardel {

// A thread whose body answers a result; a body that throws is recorded as crashed rather
// than ending the process. Its outcome outlives the handle, so it can be detached safely.
template <typename T>
class RecordingThread {
 public:
  explicit RecordingThread(std::function<Result<T>()> body)
      : outcome_(std::make_shared<std::optional<Result<T>>>()) {
    thread_ = std::thread([outcome = outcome_, body = std::move(body)] {
      try {
        outcome->emplace(body());
      } catch (...) {
        // Left empty: the thread crashed.
      }
    });
  }
  RecordingThread(RecordingThread&&) = default;
  ~RecordingThread() {
    if (thread_.joinable()) thread_.detach();
  }
  // The body's result; none when it crashed.
  std::optional<Result<T>> join() {
    thread_.join();
    return std::move(*outcome_);
  }
  void detach() { thread_.detach(); }

 private:
  std::shared_ptr<std::optional<Result<T>>> outcome_;
  std::thread thread_;
};

struct Recording {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<RecordingThread<void>> capture_thread;
  std::optional<RecordingThread<std::string>> transcription_thread;

  Recording() = default;
  Recording(const Recording&) = delete;
  ~Recording() { release(); }

  // Ends the dictation without waiting: both flags set while a transcription is held, every
  // thread left to wind down by itself.
  void release() {
    if (transcription_thread) {
      stop->store(true);
      cancel->store(true);
    }
    capture_thread.reset();
    transcription_thread.reset();
  }
};

}  // namespace vardel
