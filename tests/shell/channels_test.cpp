// The page's channels on a GLib main loop without a window: commands open and drop channels on
// worker threads while the loop delivers their batches and answers, as the shell runs them.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "platform/shell/outbox.h"

using namespace vardel::shell;

namespace {

// What reached the page on one channel, in order.
struct Received {
  std::vector<std::string> events;
  uint64_t next_seq = 0;
  int ends = 0;
  bool out_of_order = false;
};

// A main loop on GLib's default context with a page that records every batch; the batches must
// reach it on the loop's thread. A delivery still posted when a test ends finds the page alive.
class LoopPage {
 public:
  struct Page {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread::id thread = std::this_thread::get_id();
    std::map<uint64_t, Received> channels;  // loop thread only
    // Events "old" that reached the page after it was told its page had gone (loop thread).
    bool gone = false;
    size_t old_after_gone = 0;
    size_t ended = 0;
    size_t expected_ends = 0;
    bool off_thread = false;
    ~Page() { g_main_loop_unref(loop); }
  };

  LoopPage() {
    channels = PageChannels::create([page = page](uint64_t id, const ChannelOutbox::Batch& batch) {
      if (std::this_thread::get_id() != page->thread) page->off_thread = true;
      if (page->gone)
        page->old_after_gone += std::ranges::count(batch.events, std::string("\"old\""));
      Received& r = page->channels[id];
      if (batch.first_seq != r.next_seq) r.out_of_order = true;
      r.events.insert(r.events.end(), batch.events.begin(), batch.events.end());
      r.next_seq = batch.first_seq + batch.events.size() + (batch.end ? 1 : 0);
      r.ends += batch.end ? 1 : 0;
      if (batch.end && ++page->ended == page->expected_ends) g_main_loop_quit(page->loop);
    });
  }

  // Runs the loop until `ends` channels have ended, or fails after a generous guard.
  void run_until_ended(size_t ends) {
    page->expected_ends = ends;
    if (page->ended >= ends) return;
    guint guard = g_timeout_add_seconds(
        120,
        [](gpointer loop) -> gboolean {
          ADD_FAILURE() << "the channels did not all end";
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        page->loop);
    g_main_loop_run(page->loop);
    g_source_remove(guard);
  }

  std::shared_ptr<Page> page = std::make_shared<Page>();
  std::shared_ptr<PageChannels> channels;
};

}  // namespace

TEST(PageChannels, WorkersOpeningAndDroppingChannelsWhileTheLoopDeliversLoseNothing) {
  LoopPage loop;
  constexpr int kWorkers = 4, kChannels = 200, kEvents = 5;
  // Each worker opens a channel as a command does, sends on it, answers (the answer hands over
  // what is waiting, on the loop) and drops it.
  std::atomic<int> answered = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; w++)
    workers.emplace_back([&, w] {
      for (int c = 0; c < kChannels; c++) {
        uint64_t id = static_cast<uint64_t>(w * kChannels + c);
        auto channel = loop.channels->open(id, loop.channels->page());
        for (int e = 0; e < kEvents; e++) channel->deliver(std::to_string(e));
        post_main([&loop, &answered] {
          loop.channels->deliver_waiting();
          answered++;
        });
        channel.reset();
      }
    });
  loop.run_until_ended(kWorkers * kChannels);
  for (auto& t : workers) t.join();
  // The answers still waiting on the loop refer to this test's state.
  while (answered < kWorkers * kChannels) g_main_context_iteration(nullptr, TRUE);

  EXPECT_FALSE(loop.page->off_thread);
  ASSERT_EQ(loop.page->channels.size(), size_t{kWorkers * kChannels});
  for (const auto& [id, r] : loop.page->channels) {
    SCOPED_TRACE(id);
    EXPECT_EQ(r.events, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.out_of_order);
  }
  // Every ended channel is forgotten.
  EXPECT_EQ(loop.channels->open_count(), 0u);
}

TEST(PageChannels, AnAnswerFindsTheEventsSentBeforeItAlreadyDelivered) {
  LoopPage loop;
  std::shared_ptr<vardel::Channel> kept;
  std::vector<std::string> at_answer;
  // A command on a worker opens a channel, sends two events and answers; its channel stays
  // open (a stream goes on) and ends later.
  std::thread worker([&] {
    kept = loop.channels->open(7, loop.channels->page());
    kept->deliver("\"a\"");
    kept->deliver("\"b\"");
    post_main([&] {
      loop.channels->deliver_waiting();
      at_answer = loop.page->channels[7].events;
      kept.reset();
    });
  });
  worker.join();
  loop.run_until_ended(1);
  EXPECT_EQ(at_answer, (std::vector<std::string>{"\"a\"", "\"b\""}));
  EXPECT_EQ(loop.page->channels[7].ends, 1);
  EXPECT_EQ(loop.channels->open_count(), 0u);
}

TEST(PageChannels, TheChannelsOfAPageWhoseProcessEndedNeverReachTheNextPage) {
  LoopPage loop;
  const uint64_t old_page = loop.channels->page();
  constexpr uint64_t kIds = 4;
  // Streams of the old page: each sends three events, then goes on sending after the page has
  // gone, until it is dropped, as a stream does until it is stopped.
  std::promise<void> gone;
  std::shared_future<void> gone_seen = gone.get_future().share();
  std::vector<std::thread> workers;
  for (uint64_t id = 1; id <= kIds; id++)
    workers.emplace_back([&, id] {
      auto channel = loop.channels->open(id, old_page);
      for (int e = 0; e < 3; e++) channel->deliver("\"old\"");
      gone_seen.wait();
      for (int e = 0; e < 3; e++) channel->deliver("\"old\"");
    });
  // The old page gets them, on the loop.
  auto delivered = [&] {
    for (uint64_t id = 1; id <= kIds; id++)
      if (loop.page->channels[id].events.size() < 3) return false;
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!delivered() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(delivered());

  // The page's process ends; the page loaded next numbers its channels from 1 again.
  loop.channels->page_gone();
  loop.page->gone = true;
  loop.page->channels.clear();
  EXPECT_NE(loop.channels->page(), old_page);
  EXPECT_EQ(loop.channels->open_count(), 0u);
  gone.set_value();
  // A command of the old page that opens its channel only now, and the new page's channels.
  workers.emplace_back([&] {
    auto late = loop.channels->open(kIds + 1, old_page);
    late->deliver("\"old\"");
  });
  for (uint64_t id = 1; id <= kIds; id++)
    workers.emplace_back([&, id] {
      auto channel = loop.channels->open(id, loop.channels->page());
      for (int e = 0; e < 5; e++) channel->deliver("\"new\"");
    });
  loop.run_until_ended(kIds);
  for (auto& t : workers) t.join();

  EXPECT_FALSE(loop.page->off_thread);
  EXPECT_EQ(loop.page->old_after_gone, 0u);
  EXPECT_FALSE(loop.page->channels.contains(kIds + 1));
  for (uint64_t id = 1; id <= kIds; id++) {
    SCOPED_TRACE(id);
    const Received& r = loop.page->channels[id];
    EXPECT_EQ(r.events, std::vector<std::string>(5, "\"new\""));
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.out_of_order);
  }
  EXPECT_EQ(loop.channels->open_count(), 0u);
}
