// The exact text the page receives: fixed records keep their declared member order, while
// free-form values inside them (plans, bodies, outlines) keep their keys sorted.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

// Replaces every `{name}` in `text` with its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  // Pairs are applied one after another, so a value that itself contained a later pair's `{name}`
  // would be expanded too. The braces belong to the key, so the JSON's own braces stay untouched:
  // `{"id":"{sid}"` only matches at `{sid}`.
  for (const auto& [name, value] : vars) {
    const std::string key = "{" + name + "}";
    // The search resumes after the inserted value, so a value that contains its own key can't loop
    // for ever.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
      text.replace(at, key.size(), value), at += value.size();
  }
  return text;
}

// Goes through `call` and `reply_json_text` to get the reply as text, because a parsed value would
// not show the order in which members were written. A failed command is reported without stopping
// the test and yields an empty string, which then fails the caller's comparison as well.
std::string answer_text(TestApp& app, const std::string& command, const json& args) {
  auto r = app.call(command, args);
  EXPECT_TRUE(r.ok()) << command << ": " << r.error();
  return r.ok() ? reply_json_text(MUST(r)) : std::string();
}

TEST(RecordOrder, AnswersKeepDeclaredMemberOrder) {
  TestApp app;
  // The test never advances the clock, so this one value stands for every `created_at`,
  // `updated_at` and `last_review` below.
  const int64_t now = app.clock.now_ms();  // 2023-11-14T22:13:20Z

  auto session = app.json_call("session_create",
                               {{"title", "Fotossíntese"}, {"goal", "G"}, {"mode", "teach"}});
  ASSERT_TRUE(session.ok()) << session.error();
  const std::string sid = MUST(session)["id"];
  // The plan is given with `nodes` before `goal` and `z` before `a`; `session_text` expects both
  // pairs the other way round.
  ASSERT_TRUE(
      app.json_call("session_update",
                    {{"id", sid},
                     {"patch",
                      {{"plan", {{"nodes", json::array({{{"z", 1}, {"a", 2}}})}, {"goal", "x"}}}}}})
          .ok());
  auto message =
      app.json_call("message_add", {{"sessionId", sid},
                                    {"role", "user"},
                                    {"body", {{"text", "fotossíntese"}, {"hidden", false}}}});
  ASSERT_TRUE(message.ok()) << message.error();
  const std::string mid = MUST(message)["id"];
  // The edge starts at `p`, for which no node is added. `graph_get` still lists that edge, while
  // the card of `n1` shows empty premises.
  ASSERT_TRUE(
      app.json_call("graph_upsert",
                    {{"sessionId", sid},
                     {"nodes",
                      json::array({{{"id", "n1"}, {"label", "Fotossíntese"}, {"statement", "S"}}})},
                     {"edges", json::array({{{"src", "p"}, {"dst", "n1"}}})}})
          .ok());
  // The title has blanks around it, and the stored record is expected to hold `Livro` without
  // them.
  auto doc = app.json_call(
      "doc_create",
      {{"input",
        {{"title", " Livro "},
         {"file_name", "a.pdf"},
         {"pages", json::array({"Fotossíntese clara"})},
         {"outline", json::array({{{"title", "Cap"}, {"page", 1}, {"depth", 0}}})}}}});
  ASSERT_TRUE(doc.ok()) << doc.error();
  const std::string did = MUST(doc)["id"];

  // `due` is three days after `now`: 3 * 86,400,000 ms = 259,200,000 ms.
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"sid", sid},
      {"mid", mid},
      {"did", did},
      {"now", std::to_string(now)},
      {"due", std::to_string(now + 259'200'000)}};
  const std::string session_text =
      R"({"id":"{sid}","title":"Fotossíntese","goal":"G","mode":"teach","phase":"probe",)"
      R"("plan":{"goal":"x","nodes":[{"a":2,"z":1}]},"created_at":{now},"updated_at":{now},)"
      R"("message_count":1,"doc_id":null,"subject":null})";
  const std::string message_text =
      R"({"id":"{mid}","session_id":"{sid}","role":"user",)"
      R"("body":{"hidden":false,"text":"fotossíntese"},"created_at":{now}})";
  const std::string node_text =
      R"({"id":"n1","label":"Fotossíntese","statement":"S","session_id":"{sid}","created_at":{now}})";
  // Embeds the node record unchanged, so a change to the node's members shows up here and in
  // `graph_get`. Whole doubles must keep their `.0`, as in `1.0`, whereas the counters are plain
  // integers.
  const std::string card_text = R"({"node":)" + node_text +
                                R"(,"due":{due},"last_review":{now},"reps":0,"lapses":0,)"
                                R"("recall":1.0,"intervals":[1.0,3.0,3.0,3.0],"premises":[]})";
  // `chars` counts characters, not bytes: 12 for the first word, 1 for the space and 5 for the
  // last make 18, although the í takes two bytes in UTF-8.
  const std::string document_text =
      R"({"id":"{did}","title":"Livro","file_name":"a.pdf","pages":1,"chars":18,)"
      R"("outline":[{"depth":0,"page":1,"title":"Cap"}],"created_at":{now}})";
  const std::string passage_text = R"({"page_start":1,"page_end":1,"text":"Fotossíntese clara"})";

  // `expected` may hold the placeholders of `vars`, plus `{new}` for the id of a record that the
  // command itself creates.
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  // The cases share one database and run in order. The session reads come first, while there is
  // one message and one session; `message_add` and `session_create` then change that. The message
  // added here is hidden, and `activity` still expects a count of 1. `reviews_due` asks up to
  // exactly the card's due time, which includes it.
  const std::vector<Case> cases = {
      {"sessions_list", json::object(), "[" + session_text + "]"},
      {"session_get",
       {{"id", sid}},
       R"({"session":)" + session_text + R"(,"messages":[)" + message_text + "]}"},
      {"message_add",
       {{"sessionId", sid}, {"role", "user"}, {"body", {{"text", "t"}, {"hidden", true}}}},
       R"({"id":"{new}","session_id":"{sid}","role":"user","body":{"hidden":true,"text":"t"},)"
       R"("created_at":{now}})"},
      {"graph_get", json::object(),
       R"({"nodes":[)" + node_text + R"(],"edges":[{"src":"p","dst":"n1"}]})"},
      {"review_card", {{"nodeId", "n1"}}, card_text},
      {"reviews_due", {{"until", now + 259'200'000}, {"limit", 10}}, "[" + card_text + "]"},
      {"node_detail",
       {{"id", "n1"}},
       R"({"card":)" + card_text +
           R"(,"sessions":[{"id":"{sid}","title":"Fotossíntese","goal":"G"}],"origin":null})"},
      {"review_stats",
       {{"until", now}, {"dayStart", 0}},
       R"({"due":0,"done_today":0,"total":1,"next_due":{due}})"},
      {"activity",
       {{"offsetMin", 0}, {"today", "2023-11-14"}, {"since", "2000-01-01"}},
       R"({"days":[{"day":"2023-11-14","reviews":0,"messages":1}],"streak":1,"best":1,"today":true})"},
      {"docs_list", json::object(), "[" + document_text + "]"},
      {"doc_get", {{"id", did}}, document_text},
      {"doc_pages", {{"id", did}, {"from", 1}, {"to", 3}}, "[" + passage_text + "]"},
      {"doc_search",
       {{"id", did}, {"text", "fotossíntese"}, {"limit", 5}},
       "[" + passage_text + "]"},
      {"search",
       {{"text", "fotossíntese"}},
       R"({"sessions":[{"id":"{sid}","title":"Fotossíntese","goal":"G"}],)"
       R"("messages":[{"id":"{mid}","session_id":"{sid}","session_title":"Fotossíntese",)"
       R"("role":"user","snippet":"\u0002fotossíntese\u0003"}],)"
       R"("ideas":[{"id":"n1","label":"Fotossíntese","statement":"S"}],)"
       R"("passages":[{"doc_id":"{did}","doc_title":"Livro","page":1,)"
       R"("snippet":"\u0002Fotossíntese\u0003 clara"}]})"},
      {"session_create",
       {{"title", "T2"}, {"goal", "g2"}, {"mode", "practice"}, {"docId", "d"}},
       R"({"id":"{new}","title":"T2","goal":"g2","mode":"practice","phase":"practice",)"
       R"("plan":null,"created_at":{now},"updated_at":{now},"message_count":0,"doc_id":"d",)"
       R"("subject":null})"},
  };
  for (const Case& c : cases) {
    std::string got = answer_text(app, c.command, c.args);
    // A fresh copy for each case keeps the `new` id of one case out of the next. Otherwise the
    // older pair would be applied first and `session_create` would be compared with the message's
    // id.
    auto all = vars;
    if (c.expected.find("{new}") != std::string::npos) {
      // A new record's id is only known from the answer itself.
      auto parsed = parse_json_or_discarded(got);
      // Stops the test before the id is read from something that is not an object, such as the
      // empty text of a failed command.
      ASSERT_TRUE(parsed.is_object()) << got;
      all.emplace_back("new", parsed["id"].get<std::string>());
    }
    // Comparing strings makes member order, number format and escapes count.
    EXPECT_EQ(got, fill(c.expected, all)) << c.command;
  }

  // The answer of doc_create is the same record as doc_get's.
  auto created = app.call("doc_create", {{"input",
                                          {{"title", "B"},
                                           {"file_name", "b.pdf"},
                                           {"pages", json::array({""})},
                                           {"outline", {{"z", 1}, {"a", 0}}}}}});
  // This document takes the edge cases: its only page is empty, giving 1 page and 0 chars, and its
  // outline is an object instead of an array, whose keys must come out sorted.
  ASSERT_TRUE(created.ok()) << created.error();
  std::string text = reply_json_text(MUST(created));
  std::string new_id = parse_json_or_discarded(text)["id"];
  EXPECT_EQ(text, fill(R"({"id":"{id}","title":"B","file_name":"b.pdf","pages":1,"chars":0,)"
                       R"("outline":{"a":0,"z":1},"created_at":{now}})",
                       {{"id", new_id}, {"now", std::to_string(now)}}));
}

}  // namespace
