// The stand-in server's tutor: replies a test queues as text, and the demonstration tutor that
// the run script turns on, both heard through the real model stream.
#include "tests/models/fixture.h"

namespace vardel::testing {
namespace {

using StandInTutorTest = ModelsTest;

// Joins the deltas in posting order, so a test can search the reply without regard to where it was
// cut.
std::string joined_deltas(const std::vector<json>& events) {
  std::string text;
  for (const auto& e : events)
    if (e["type"] == "delta") text += e["text"].get<std::string>();
  return text;
}

TEST_F(StandInTutorTest, AQueuedReplyStreamsItsTextInPiecesWithItsUsage) {
  store_token("tok_test");
  // Nine characters in chunks of 4 give pieces of 4, 4 and 1, although á, ç and ã take two bytes
  // each. The two replies are used in the order queued, so the first stream has to end before the
  // second starts.
  server.script(json::parse(R"({"replies":[
    {"path":"/v1/messages","tutor":{"text":"Olá, ação","chunk":4,"usage":{"input":7,"output":3}}},
    {"path":"/v1/messages","tutor":{"deltas":["meio"],"error":"Overloaded"}}]})"));
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch);
  ASSERT_TRUE(ch->wait_end());
  // Pieces count characters, not bytes.
  EXPECT_EQ(json(ch->events()), json::parse(R"([{"type":"delta","text":"Olá,"},
    {"type":"delta","text":" açã"},{"type":"delta","text":"o"},
    {"type":"usage","input":7,"output":3,"cache_read":0,"cache_write":0},{"type":"done"}])"));

  auto failing = std::make_shared<WaitingChannel>();
  start_stream(failing);
  ASSERT_TRUE(failing->wait_end());
  // The delta before the error stays posted, and neither usage nor done follows.
  EXPECT_EQ(json(failing->events()), json::parse(R"([{"type":"delta","text":"meio"},
    {"type":"error","message":"Overloaded"}])"));
}

TEST_F(StandInTutorTest, AWrongTutorReplyIsRefusedWhenQueued) {
  // The throw comes from `script`, which finds no "ok" in the server's answer.
  EXPECT_THROW(server.script(json::parse(R"({"replies":[{"path":"/v1/messages","tutor":{}}]})")),
               std::runtime_error);
}

class DemoTutorTest : public ModelsTest {
 protected:
  DemoTutorTest() : ModelsTest({"--tutor", VARDEL_DEMO_TUTOR}) {}

  // The whole reply to a request with this prompt reference and these messages.
  std::string reply(const json& prompt, const json& messages) {
    auto ch = std::make_shared<WaitingChannel>();
    start_stream(ch, json{{"provider_id", "vardel"},
                          {"model", "claude-haiku-5-5"},
                          {"prompt", prompt},
                          {"messages", messages}});
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(ch->wait_end());
    EXPECT_EQ(ch->events().back()["type"], "done");
    return joined_deltas(ch->events());
  }
};

json user_text(const std::string& text) {
  return json{{"role", "user"}, {"content", {json{{"type", "text"}, {"text", text}}}}};
}
json assistant_text(const std::string& text) {
  return json{{"role", "assistant"}, {"content", {json{{"type", "text"}, {"text", text}}}}};
}

TEST_F(DemoTutorTest, LeadsASessionTurnByTurnAboutTheLearnersGoal) {
  sign_up();
  // The quotes in the goal show whether it is escaped where it lands inside JSON.
  json context = user_text(
      "[app context]\n\nLEARNER GOAL\nfrações \"mistas\"\n\nCURRENT PHASE\nprobe\n\n[end of app "
      "context]");
  json tutor{{"id", "tutor"}, {"mode", "teach"}, {"source", false}};
  std::string first = reply(tutor, json::array({context}));
  EXPECT_NE(first.find("```zq-question\n"), std::string::npos) << first;
  // The goal is written as JSON inside the blocks, as it is in the prose.
  EXPECT_NE(first.find(R"(sobre frações \"mistas\"?)"), std::string::npos) << first;
  EXPECT_NE(first.find("**frações \"mistas\"**"), std::string::npos) << first;

  // The number of earlier assistant turns moves the session on: none gives the question, one gives
  // the plan.
  std::string second = reply(tutor, json::array({user_text("a"), assistant_text(first), context}));
  EXPECT_NE(second.find("```zq-plan\n"), std::string::npos) << second;

  // A session with a document starts by reading its first pages.
  json with_doc{{"id", "tutor"}, {"mode", "teach"}, {"source", true}};
  EXPECT_NE(reply(with_doc, json::array({context})).find("```zq-read\n{\"pages\":[1,2]}"),
            std::string::npos);
  // With a document the reading turn comes first and moves the rest back by one, so one assistant
  // turn, whatever its text, now leads to the question. Comparing with `first` also needs the
  // tutor to give the same text each time.
  EXPECT_EQ(reply(with_doc, json::array({user_text("a"), assistant_text("r"), context})), first);
}

TEST_F(DemoTutorTest, AnswersReviewPromptsWithARatingLine) {
  sign_up();
  std::string grade = reply(json{{"id", "review-grade"}, {"language", "auto"}},
                            json::array({user_text("Proposition: x")}));
  // `rfind` with position 0 matches only at the start, so the rating must be the very first line.
  EXPECT_EQ(grade.rfind("RATING: 3\n", 0), 0u) << grade;
  // Only the grading prompt has a fixed form; for the asking prompt any text will do.
  EXPECT_FALSE(reply(json{{"id", "review-ask"}, {"language", "auto"}},
                     json::array({user_text("Proposition: x")}))
                   .empty());
}

}  // namespace
}  // namespace vardel::testing
