// A page channel's outbox: events in batches, at most one a frame and about a megabyte each,
// numbered in order, the end after them, and everything at once before a command's answer.
#include <gtest/gtest.h>

#include "platform/shell/outbox.h"

using namespace vardel::shell;
using std::chrono::milliseconds;

namespace {

const auto t0 = ChannelOutbox::Clock::time_point{} + std::chrono::hours(1);

std::vector<std::string> events(const std::vector<ChannelOutbox::Batch>& batches) {
  std::vector<std::string> out;
  for (const auto& b : batches) out.insert(out.end(), b.events.begin(), b.events.end());
  return out;
}

}  // namespace

TEST(ChannelOutbox, EventsWaitingInOneFrameGoAsOneBatchAndTheNextFrameTakesTheRest) {
  ChannelOutbox box;
  // The first event is due at once; the ones after it wait for that batch.
  EXPECT_EQ(box.push("a", t0), milliseconds(0));
  EXPECT_EQ(box.push("b", t0), std::nullopt);
  EXPECT_EQ(box.push("c", t0 + milliseconds(1)), std::nullopt);
  std::optional<milliseconds> again;
  auto first = box.take_due(t0 + milliseconds(2), &again);
  EXPECT_EQ(first.first_seq, 0u);
  EXPECT_EQ(first.events, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(first.end);
  EXPECT_EQ(again, std::nullopt);
  // An event soon after a batch waits for the frame to pass; one much later goes at once.
  EXPECT_EQ(box.push("d", t0 + milliseconds(7)), milliseconds(11));
  auto second = box.take_due(t0 + milliseconds(18), &again);
  EXPECT_EQ(second.first_seq, 3u);
  EXPECT_EQ(second.events, std::vector<std::string>{"d"});
  EXPECT_EQ(box.push("e", t0 + milliseconds(500)), milliseconds(0));
}

TEST(ChannelOutbox, ABatchCarriesAboutAMegabyteAndAtLeastOneEvent) {
  ChannelOutbox box;
  const std::string big(ChannelOutbox::kBatchBytes + 10, 'x');
  const std::string part(ChannelOutbox::kBatchBytes / 4, 'y');
  box.push(big, t0);
  for (int i = 0; i < 6; i++) box.push(part, t0);
  std::optional<milliseconds> again;
  EXPECT_EQ(box.take_due(t0, &again).events, std::vector<std::string>{big});
  EXPECT_EQ(again, ChannelOutbox::kFrame);
  auto next = box.take_due(t0 + ChannelOutbox::kFrame, &again);
  EXPECT_EQ(next.first_seq, 1u);
  EXPECT_EQ(next.events.size(), 4u);
  EXPECT_EQ(again, ChannelOutbox::kFrame);
  EXPECT_EQ(box.take_due(t0 + 2 * ChannelOutbox::kFrame, &again).events.size(), 2u);
  EXPECT_EQ(again, std::nullopt);
}

TEST(ChannelOutbox, TheEndFollowsTheLastEventAndNothingComesAfterIt) {
  ChannelOutbox box;
  box.push("a", t0);
  EXPECT_EQ(box.close(t0), std::nullopt);  // the batch due takes it
  EXPECT_EQ(box.push("late", t0), std::nullopt);
  EXPECT_FALSE(box.ended());
  std::optional<milliseconds> again;
  auto last = box.take_due(t0, &again);
  EXPECT_EQ(last.events, std::vector<std::string>{"a"});
  EXPECT_TRUE(last.end);
  EXPECT_TRUE(box.ended());
  EXPECT_EQ(again, std::nullopt);
  EXPECT_TRUE(box.take_due(t0 + milliseconds(20), &again).empty());
  // A channel closed with nothing waiting ends at once.
  ChannelOutbox quiet;
  EXPECT_EQ(quiet.close(t0), milliseconds(0));
  auto end = quiet.take_due(t0, &again);
  EXPECT_TRUE(end.events.empty());
  EXPECT_TRUE(end.end);
  EXPECT_EQ(end.first_seq, 0u);
}

TEST(ChannelOutbox, BeforeACommandsAnswerEverythingWaitingGoesAtOnce) {
  ChannelOutbox box;
  const std::string part(ChannelOutbox::kBatchBytes / 2 + 1, 'p');
  box.push(part, t0);
  box.push(part, t0);
  box.push("c", t0);
  box.close(t0);
  auto all = box.take_all(t0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(events(all), (std::vector<std::string>{part, part, "c"}));
  EXPECT_EQ(all[1].first_seq, 1u);
  EXPECT_TRUE(all[1].end);
  // The batch that was due then finds nothing.
  std::optional<milliseconds> again;
  EXPECT_TRUE(box.take_due(t0 + milliseconds(1), &again).empty());
  EXPECT_EQ(again, std::nullopt);
  EXPECT_TRUE(box.take_all(t0).empty());
}

TEST(ChannelOutbox, TheScriptDeliversOneEventAListOrTheEnd) {
  ChannelOutbox::Batch one{.first_seq = 4, .events = {R"({"type":"done"})"}, .end = false};
  EXPECT_EQ(delivery_script(7, one),
            R"(window.__vardelDeliver&&window.__vardelDeliver(7,4,0,{"type":"done"}))");
  ChannelOutbox::Batch list{.first_seq = 0, .events = {"1", "2", "3"}, .end = true};
  EXPECT_EQ(delivery_script(7, list),
            "window.__vardelDeliver&&window.__vardelDeliver(7,0,2,[1,2,3]);"
            "window.__vardelDeliver&&window.__vardelDeliver(7,3,1,null)");
  ChannelOutbox::Batch end{.first_seq = 9, .events = {}, .end = true};
  EXPECT_EQ(delivery_script(2, end), "window.__vardelDeliver&&window.__vardelDeliver(2,9,1,null)");
}
