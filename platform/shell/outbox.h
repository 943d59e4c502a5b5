#pragma once
// The events of one page channel on their way to the page. Handed over one by one, each event
// costs the page a script of its own to evaluate, and a model's reply can come as hundreds of
// thousands of small events: the page stopped answering for seconds under them. So the events
// wait here and go over in batches, at most one a display frame and about a megabyte each.
// PageChannels keeps the page's open channels and hands their batches over on the main loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/call.h"

namespace vardel::shell {

// Runs `fn` on the thread of GLib's default main loop, after everything posted before it. Safe
// from any thread.
void post_main(std::function<void()> fn);
// Runs `fn` there once `delay` has passed (at once when it is zero).
void post_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

class ChannelOutbox {
 public:
  using Clock = std::chrono::steady_clock;
  // Event text one batch carries; a larger event goes alone.
  static constexpr size_t kBatchBytes = size_t{1} << 20;
  // The time between two batches of a channel.
  static constexpr std::chrono::milliseconds kFrame{16};

  struct Batch {
    uint64_t first_seq = 0;  // the sequence number of the first event, or of the end
    std::vector<std::string> events;
    bool end = false;  // the channel's end follows the events
    bool empty() const { return events.empty() && !end; }
  };

  // Queues an event, from any thread. When no batch is due yet, answers how long from `now`
  // the caller has the next one taken (with take_due); otherwise nothing.
  std::optional<std::chrono::milliseconds> push(std::string event, Clock::time_point now);
  // Queues the channel's end, after its events; answers as push.
  std::optional<std::chrono::milliseconds> close(Clock::time_point now);
  // The batch that was due. `again` is set when more is waiting: the caller takes the next
  // batch that long from now.
  Batch take_due(Clock::time_point now, std::optional<std::chrono::milliseconds>* again);
  // Everything waiting, in batches, at once: before a command's answer goes to the page, the
  // events sent before it go first. A batch still due finds what came since.
  std::vector<Batch> take_all(Clock::time_point now);
  // The end has been taken: nothing more will come.
  bool ended() const;
  // The page this channel was opened for has gone: what waits is dropped, and whatever comes
  // later is dropped too. Nothing more is taken, not even the end.
  void abandon();

 private:
  std::optional<std::chrono::milliseconds> due_locked(Clock::time_point now);
  Batch take_locked();

  mutable std::mutex mutex_;
  std::deque<std::string> events_;
  bool closing_ = false;
  bool ended_ = false;
  bool due_ = false;  // a take_due is expected
  uint64_t next_seq_ = 0;
  std::optional<Clock::time_point> last_;
};

// The page script that delivers a batch of channel `channel`: one event as the page has always
// taken it (kind 0), several as one list (kind 2), the end last (kind 1).
std::string delivery_script(uint64_t channel, const ChannelOutbox::Batch& batch);

// The page's open channels: each channel's events wait in its outbox and go to the page in
// batches on the main loop (the thread that runs GLib's default main context).
//
// A channel belongs to the page that opened it. When the page's process ends, the page loaded
// next numbers its channels anew from the same ids: the channels of the page that has gone
// must never reach it, so they are dropped, and a command of that page that opens a channel
// later (it was still on its way) gets one that takes its events nowhere.
class PageChannels : public std::enable_shared_from_this<PageChannels> {
 public:
  // Hands a batch of a channel to the page; called on the main loop's thread only.
  using Sink = std::function<void(uint64_t channel, const ChannelOutbox::Batch& batch)>;
  static std::shared_ptr<PageChannels> create(Sink sink);

  // The page showing now, as a number that page_gone() moves on; from any thread. A call
  // notes it when it arrives, and opens its channels for that page.
  uint64_t page();
  // Opens channel `id` of `page`, from any thread (a command opens its channels on a
  // dispatcher worker). Dropping the last reference closes the channel. A channel of a page
  // that has gone takes its events nowhere.
  std::shared_ptr<Channel> open(uint64_t id, uint64_t page);
  // The page's process ended: every open channel is dropped with the events it still holds,
  // and whatever its sender sends later goes nowhere. Main loop only.
  void page_gone();
  // Hands the page every event waiting, before a command's answer that was sent after them.
  // Main loop only.
  void deliver_waiting();
  // How many channels still have events or their end on the way.
  size_t open_count();

 private:
  explicit PageChannels(Sink sink) : sink_(std::move(sink)) {}
  void deliver(uint64_t channel, const std::shared_ptr<ChannelOutbox>& box,
               const ChannelOutbox::Batch& batch);
  void deliver_due(uint64_t channel, const std::shared_ptr<ChannelOutbox>& box);
  void deliver_after(std::optional<std::chrono::milliseconds> delay, uint64_t channel,
                     const std::shared_ptr<ChannelOutbox>& box);
  class PageChannel;

  Sink sink_;
  // The channels whose events have not all reached the page. Commands add to it on their
  // workers and the main loop forgets ended ones, so every access holds outboxes_mutex_; the
  // sink is never called with it held. The page numbers its channels anew when it loads
  // again, so an id may stand twice here. `page_` is the page showing now; it moves on under
  // the same lock, so a channel is never added for a page already gone.
  std::mutex outboxes_mutex_;
  std::vector<std::pair<uint64_t, std::shared_ptr<ChannelOutbox>>> outboxes_;
  uint64_t page_ = 0;
};

}  // namespace vardel::shell
