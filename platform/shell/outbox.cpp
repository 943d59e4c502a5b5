/*
 * Carries a channel's events from the threads that send them to GLib's main loop, which passes
 * them to the page in numbered batches. A push or close queues under the outbox's mutex and, when
 * no take is pending, answers a delay; the timer set for it takes one batch, gives it to the sink
 * and is set again while more waits. Takes and sink calls share the loop's thread, which keeps a
 * channel's batches in order. The outbox's mutex and outboxes_mutex_ are never held together.
 */
#include "platform/shell/outbox.h"

#include <glib.h>

#include <algorithm>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vardel::shell {

namespace {

#if defined(__SANITIZE_THREAD__)
// GLib hands a posted function to the main loop under its own lock (a futex, not a pthread
// mutex), which ThreadSanitizer does not see: without these marks every function a worker posts
// would read as racing with the loop that runs it. They mark the hand-over and nothing else.
void handed_over(void* fn) {
  __tsan_release(fn);
}
void taken_over(void* fn) {
  __tsan_acquire(fn);
}
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

gboolean run_posted(gpointer data) {
  taken_over(data);
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  handed_over(heap);
  // The source owns `heap` from here and frees it through delete_posted once run_posted asks to be
  // removed.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, heap, delete_posted);
}

void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // A negative delay cast to guint would wrap to a wait of weeks: -1 ms to about 49 days.
  if (delay.count() <= 0) return post_main(std::move(fn));
  auto* heap = new std::function<void()>(std::move(fn));
  handed_over(heap);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted, heap,
                     delete_posted);
}

// Claims the one pending take. A caller that gets a delay must schedule take_due for it: due_
// stays set until then, and later pushes schedule nothing.
std::optional<std::chrono::milliseconds> ChannelOutbox::due_locked(Clock::time_point now) {
  if (due_) return std::nullopt;
  due_ = true;
  if (!last_) return std::chrono::milliseconds{0};
  // Rounded up so the timer is not set short of the frame: 10.6 ms left becomes 11, while 20 ms
  // after the last batch gives -4 and so 0.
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
  // The first event is taken whatever its size, or an oversized one would block the queue for
  // good. Of events of 700000, 300000 and 100000 bytes the first two go; the third would make
  // 1100000, over 1048576.
  while (!events_.empty() &&
         (batch.events.empty() || bytes + events_.front().size() <= kBatchBytes)) {
    bytes += events_.front().size();
    batch.events.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  next_seq_ += batch.events.size();
  // The end goes out once, with the queue drained, and uses a number of its own: three events from
  // 5 take 5 to 7, the end 8, and next_seq_ becomes 9.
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
  // Stays set while more waits, so a push in between starts no second timer.
  due_ = more;
  *again = more ? std::optional(kFrame) : std::nullopt;
  return batch;
}

// Leaves due_ as it is: a timer already set still comes and clears it, and clearing it here would
// let the next push set another.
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

void ChannelOutbox::abandon() {
  std::lock_guard lock(mutex_);
  events_.clear();
  closing_ = true;
  ended_ = true;
}

// Events are pasted in as they stand, so each must already be a JavaScript expression such as JSON
// text. For channel 7, events a and b from number 4 and then the end give one call with
// 7,4,2,[a,b] and a second with 7,6,1,null.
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

// An event channel of the page. Its events wait in its outbox and reach the page in batches,
// each event with the next sequence number; the page delivers them in that order. Dropping
// the last reference closes the channel.
class PageChannels::PageChannel final : public Channel {
 public:
  PageChannel(std::shared_ptr<PageChannels> channels, uint64_t id,
              std::shared_ptr<ChannelOutbox> box)
      : channels_(std::move(channels)), id_(id), box_(std::move(box)) {}
  ~PageChannel() override {
    // Runs on whichever thread drops the last reference; after abandon, close answers nothing and
    // no timer is set.
    channels_->deliver_after(box_->close(ChannelOutbox::Clock::now()), id_, box_);
  }
  void deliver(std::string event) override {
    channels_->deliver_after(box_->push(std::move(event), ChannelOutbox::Clock::now()), id_, box_);
  }

 private:
  std::shared_ptr<PageChannels> channels_;
  uint64_t id_;
  std::shared_ptr<ChannelOutbox> box_;
};

std::shared_ptr<PageChannels> PageChannels::create(Sink sink) {
  return std::shared_ptr<PageChannels>(new PageChannels(std::move(sink)));
}

uint64_t PageChannels::page() {
  std::lock_guard lock(outboxes_mutex_);
  return page_;
}

std::shared_ptr<Channel> PageChannels::open(uint64_t id, uint64_t page) {
  auto box = std::make_shared<ChannelOutbox>();
  bool live;
  {
    std::lock_guard lock(outboxes_mutex_);
    // Compared and added under one lock, so page_gone cannot run in between and miss the new
    // outbox.
    live = page == page_;
    if (live) outboxes_.emplace_back(id, box);
  }
  if (!live) box->abandon();
  return std::make_shared<PageChannel>(shared_from_this(), id, std::move(box));
}

void PageChannels::page_gone() {
  std::vector<std::pair<uint64_t, std::shared_ptr<ChannelOutbox>>> gone;
  {
    std::lock_guard lock(outboxes_mutex_);
    page_++;
    gone.swap(outboxes_);
  }
  // A delivery already posted for one of them finds nothing to take.
  for (const auto& [channel, box] : gone) box->abandon();
}

void PageChannels::deliver_after(std::optional<std::chrono::milliseconds> delay, uint64_t channel,
                                 const std::shared_ptr<ChannelOutbox>& box) {
  if (!delay) return;  // a batch is due already
  // The captured references keep both objects alive until the timer has run, even after the
  // channel itself is gone.
  post_main_after(*delay,
                  [self = shared_from_this(), channel, box] { self->deliver_due(channel, box); });
}

void PageChannels::deliver(uint64_t channel, const std::shared_ptr<ChannelOutbox>& box,
                           const ChannelOutbox::Batch& batch) {
  if (batch.empty()) return;
  sink_(channel, batch);
  if (!batch.end) return;
  std::lock_guard lock(outboxes_mutex_);
  // Matched by outbox, since two pages may have used the same id.
  std::erase_if(outboxes_, [&](const auto& entry) { return entry.second == box; });
}

void PageChannels::deliver_due(uint64_t channel, const std::shared_ptr<ChannelOutbox>& box) {
  std::optional<std::chrono::milliseconds> again;
  deliver(channel, box, box->take_due(ChannelOutbox::Clock::now(), &again));
  if (!again) return;
  post_main_after(*again,
                  [self = shared_from_this(), channel, box] { self->deliver_due(channel, box); });
}

void PageChannels::deliver_waiting() {
  auto now = ChannelOutbox::Clock::now();
  // Delivering an end forgets its channel: walk a copy.
  std::vector<std::pair<uint64_t, std::shared_ptr<ChannelOutbox>>> waiting;
  {
    std::lock_guard lock(outboxes_mutex_);
    waiting = outboxes_;
  }
  for (const auto& [channel, box] : waiting)
    for (const auto& batch : box->take_all(now)) deliver(channel, box, batch);
}

// Counts a channel from its opening until its end is handed over or its page goes, even with
// nothing queued.
size_t PageChannels::open_count() {
  std::lock_guard lock(outboxes_mutex_);
  return outboxes_.size();
}

}  // namespace vardel::shell
