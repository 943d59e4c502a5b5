#pragma once
// A one-way, unbounded channel between two dictation threads. Either end may close: the
// receiver sees the channel end once it is empty and the sender has closed; a send after the
// receiver has gone is dropped silently.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vardel {

template <typename T>
class Mailbox {
 public:
  enum class Got { Item, Timeout, Closed };

  void send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_ || sender_gone_) return;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    changed_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

  // Waits until an item, the end of the channel, or `deadline`.
  Got receive_until(std::chrono::steady_clock::time_point deadline, T& out) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return !items_.empty() || sender_gone_; });
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      return Got::Item;
    }
    return sender_gone_ ? Got::Closed : Got::Timeout;
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T out = std::move(items_.front());
    items_.pop_front();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace vardel
