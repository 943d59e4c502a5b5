// Cancellation: after llm_cancel answers, nothing more reaches the page.
#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

using CancelTest = ModelsTest;

// Builds one text piece of a scripted reply. The string given here is what the channel event later
// carries under "text", so the tests can tell from it which piece arrived.
json delta_event(const std::string& text) {
  return json{{"type", "content_block_delta"}, {"delta", json{{"text", text}}}};
}

// Goes through the llm_cancel command, so the caller carries on only once the cancel has answered;
// the checks on event counts rely on that moment.
json cancel(TestApp& app, const std::string& id) {
  return MUST(app.json_call("llm_cancel", {{"streamId", id}}));
}

TEST_F(CancelTest, BeforeTheReplyArrives) {
  store_token("tok_test");
  server.script(
      {{"replies",
        {json{{"path", "/v1/messages"}, {"steps", {json{{"wait", "never"}}, status_step(200)}}}}}});
  auto ch = std::make_shared<WaitingChannel>();
  std::string id = start_stream(ch);
  // Makes sure the request is already at the server, held at a step this test does not release.
  // Without it the cancel could run before the task had reached the network.
  server.wait_requests(1);
  EXPECT_EQ(cancel(app, id), json(nullptr));
  // Checked before wait_idle: the entry must be gone when the cancel answers, not merely once the
  // task has ended.
  EXPECT_EQ(running_streams(), 0u);
  // The task wakes from its wait on the network and ends without posting.
  app.runtime.workers.wait_idle();
  EXPECT_TRUE(ch->events().empty());
}

TEST_F(CancelTest, InTheMiddleOfAReply) {
  store_token("tok_test");
  server.script(
      {{"replies",
        {json{{"path", "/v1/messages"},
              {"steps",
               {status_step(200), event_step(delta_event("a")), json{{"wait", "go"}},
                event_step(delta_event("b")), event_step(json{{"type", "message_stop"}})}}}}}});
  auto ch = std::make_shared<WaitingChannel>();
  std::string id = start_stream(ch);
  // After "a" the server pauses at "go", so the count stays at one until the release and the
  // cancel is sure to land in mid-reply.
  ASSERT_TRUE(ch->wait_until([](auto& ev) { return ev.size() == 1; }));
  cancel(app, id);
  // Taken after the cancel answered and before the release, so "b" or an end event posted later
  // would make the final count differ.
  size_t seen = ch->events().size();
  server.release("go");
  // Lets the task finish with whatever the release sent it; comparing sooner could miss a late
  // event.
  app.runtime.workers.wait_idle();
  EXPECT_EQ(ch->events().size(), seen);
  EXPECT_EQ(seen, 1u);
}

TEST_F(CancelTest, OneOfTwoStreams) {
  store_token("tok_test");
  server.script({{"replies",
                  {json{{"path", "/v1/messages"},
                        {"steps",
                         {status_step(200), event_step(delta_event("a")), json{{"wait", "a"}},
                          event_step(json{{"type", "message_stop"}})}}},
                   json{{"path", "/v1/messages"},
                        {"steps",
                         {status_step(200), event_step(delta_event("b")), json{{"wait", "b"}},
                          event_step(json{{"type", "message_stop"}})}}}}}});
  auto first = std::make_shared<WaitingChannel>();
  auto second = std::make_shared<WaitingChannel>();
  std::string a = start_stream(first);
  // Both replies are scripted for the same path, so the first stream must have its delta before
  // the second starts. That settles which request came first and which gate belongs to which
  // stream.
  ASSERT_TRUE(first->wait_until([](auto& ev) { return ev.size() == 1; }));
  std::string b = start_stream(second);
  ASSERT_TRUE(second->wait_until([](auto& ev) { return ev.size() == 1; }));
  EXPECT_NE(a, b);
  EXPECT_EQ(running_streams(), 2u);
  cancel(app, a);
  // The cancelled stream's gate opens too, so its message_stop is free to come. Its channel still
  // has to stay at one event while the other stream runs on to done.
  server.release("a");
  server.release("b");
  ASSERT_TRUE(second->wait_end());
  app.runtime.workers.wait_idle();
  EXPECT_EQ(second->events().back()["type"], "done");
  EXPECT_EQ(first->events().size(), 1u);
  EXPECT_EQ(running_streams(), 0u);
}

TEST_F(CancelTest, UnknownEndedOrRepeatedIdsAnswerNull) {
  store_token("tok_test");
  auto ch = std::make_shared<WaitingChannel>();
  std::string id = start_stream(ch);
  ASSERT_TRUE(ch->wait_end());
  app.runtime.workers.wait_idle();
  // A copy of the finished stream's events, against which the three cancels below must leave the
  // channel unchanged.
  auto before = ch->events();
  EXPECT_EQ(cancel(app, id), json(nullptr));
  EXPECT_EQ(cancel(app, id), json(nullptr));
  EXPECT_EQ(cancel(app, "no-such-stream"), json(nullptr));
  EXPECT_EQ(ch->events(), before);
  // An id that matches nothing answers null, but leaving out the key is an error.
  auto missing = app.json_call("llm_cancel", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `streamId` for command `llm_cancel`: command llm_cancel missing "
            "required key streamId");
}

// Many streams, every other one cancelled at whatever point it has reached: each channel
// holds either a prefix of the deltas (cancelled) or the whole reply with exactly one end.
TEST_F(CancelTest, ManyStreamsCancelledAtAnyPoint) {
  store_token("tok_test");
  std::vector<json> steps = {status_step(200)};
  // The texts are "0" to "19", so a delta's text equals its index in the channel and a gap, repeat
  // or swap shows up.
  for (int i = 0; i < 20; ++i) steps.push_back(event_step(delta_event(std::to_string(i))));
  steps.push_back(event_step(json{{"type", "message_stop"}}));
  server.script(
      {{"replies", {json{{"path", "/v1/messages"}, {"repeat", true}, {"steps", steps}}}}});
  constexpr int kStreams = 30;
  std::vector<std::shared_ptr<WaitingChannel>> channels;
  std::vector<std::string> ids;
  for (int i = 0; i < kStreams; ++i) {
    channels.push_back(std::make_shared<WaitingChannel>());
    ids.push_back(start_stream(channels.back()));
  }
  std::vector<size_t> at_cancel(kStreams, 0);
  for (int i = 0; i < kStreams; i += 2) {
    cancel(app, ids[i]);
    // Read only after the cancel has answered; reading it earlier would count events that may
    // still rightly arrive.
    at_cancel[i] = channels[i]->events().size();
  }
  app.runtime.workers.wait_idle();
  for (int i = 0; i < kStreams; ++i) {
    auto ev = channels[i]->events();
    int ends = 0;
    for (const auto& e : ev) ends += e["type"] == "done" || e["type"] == "error";
    if (i % 2 == 0) {
      EXPECT_EQ(ev.size(), at_cancel[i]) << i;  // nothing after the cancel answered
    }
    // An even stream may have finished before its cancel came, so both branches are open to it. An
    // odd one must have an end. A stream cut after seven deltas holds "0" to "6" and no end.
    if (ends == 0) {
      EXPECT_EQ(i % 2, 0) << "a stream that was not cancelled ended without done";
      // Cancelled between usage and done, the usage event is part of the prefix.
      for (size_t k = 0; k < ev.size(); ++k) {
        if (k < 20)
          EXPECT_EQ(ev[k]["text"], std::to_string(k));
        else
          EXPECT_EQ(ev[k]["type"], "usage");
      }
    } else {
      EXPECT_EQ(ends, 1) << i;
      // 20 deltas, one usage event and one done make 22.
      EXPECT_EQ(ev.size(), 22u) << i;
      EXPECT_EQ(ev.back()["type"], "done") << i << ": " << ev.back().dump();
    }
  }
  EXPECT_EQ(running_streams(), 0u);
}

}  // namespace
}  // namespace vardel::testing
