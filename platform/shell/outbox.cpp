#include "platform/shell/outbox.h"

#include <algorithm>

namespace vardel::shell {

std::optional<std::chrono::milliseconds> ChannelOutbox::due_locked(Clock::time_point now) {
  if (due_) return std::nullopt;
  due_ = true;
  if (!last_) return std::chrono::milliseconds{0};
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*last_ + kFrame - now);
  return std::max(wait, std::chrono::milliseconds{0});
}

std::optional<std::chrono::milliseconds> ChannelOutbox::push(std::string event,
                                                             Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (closing_) return std::nullopt;
  events_.push_back(std::move(event));
  return due_locked(now);
}

std::optional<std::chrono::milliseconds> ChannelOutbox::close(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (closing_) return std::nullopt;
  closing_ = true;
  return due_locked(now);
}

ChannelOutbox::Batch ChannelOutbox::take_locked() {
  Batch batch;
  batch.first_seq = next_seq_;
  size_t bytes = 0;
  while (!events_.empty() &&
         (batch.events.empty() || bytes + events_.front().size() <= kBatchBytes)) {
    bytes += events_.front().size();
    batch.events.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  next_seq_ += batch.events.size();
  if (events_.empty() && closing_ && !ended_) {
    batch.end = true;
    ended_ = true;
    next_seq_++;
  }
  return batch;
}

ChannelOutbox::Batch ChannelOutbox::take_due(Clock::time_point now,
                                             std::optional<std::chrono::milliseconds>* again) {
  std::lock_guard lock(mutex_);
  Batch batch = take_locked();
  if (!batch.empty()) last_ = now;
  bool more = !events_.empty() || (closing_ && !ended_);
  due_ = more;
  *again = more ? std::optional(kFrame) : std::nullopt;
  return batch;
}

std::vector<ChannelOutbox::Batch> ChannelOutbox::take_all(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<Batch> batches;
  for (Batch b = take_locked(); !b.empty(); b = take_locked()) batches.push_back(std::move(b));
  if (!batches.empty()) last_ = now;
  return batches;
}

bool ChannelOutbox::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::string delivery_script(uint64_t channel, const ChannelOutbox::Batch& batch) {
  const std::string call =
      "window.__vardelDeliver&&window.__vardelDeliver(" + std::to_string(channel) + ",";
  std::string script;
  size_t n = batch.events.size();
  if (n == 1) {
    script = call + std::to_string(batch.first_seq) + ",0," + batch.events[0] + ")";
  } else if (n > 1) {
    size_t size = call.size() + 32;
    for (const auto& e : batch.events) size += e.size() + 1;
    script.reserve(size);
    script += call + std::to_string(batch.first_seq) + ",2,[";
    for (size_t i = 0; i < n; i++) {
      if (i > 0) script += ',';
      script += batch.events[i];
    }
    script += "])";
  }
  if (batch.end) {
    if (!script.empty()) script += ';';
    script += call + std::to_string(batch.first_seq + n) + ",1,null)";
  }
  return script;
}

}  // namespace vardel::shell
