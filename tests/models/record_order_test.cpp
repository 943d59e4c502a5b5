// The exact text the page receives: fixed records keep their declared member order, and the
// account server's objects keep the order the server wrote them in (never re-sorted).
#include "core/storage/kv.h"
#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

using RecordOrderTest = ModelsTest;

// Takes the body as text because building it as a json value could reorder its members before they
// were sent.
json reply(const std::string& path, const std::string& body) {
  return json{{"path", path}, {"steps", {status_step(200, "application/json"), send_step(body)}}};
}

TEST_F(RecordOrderTest, AnswersKeepTheirMemberOrder) {
  // One reply that predates cache counting, one after it.
  Db& db = app.db_unlocked();
  // The costs are fractions that binary floating point holds exactly, so 0.125 + 0.5 prints as
  // 0.625 with no rounding tail.
  ASSERT_TRUE(db.run("INSERT INTO usage(session_id, model, input, output, cache_read, cache_write, "
                     "cost, saved, created_at) VALUES ('s1', 'm', 1500, 500, 1000, 200, 0.125, "
                     "0.0625, 200), (NULL, 'm', 7, 3, 0, 0, 0.5, 0, 50)")
                  .ok());
  // Lies between the two created_at values, 50 and 200. usage_stats therefore counts one call and
  // a prompt of 1500, while total_cost still covers both rows.
  ASSERT_TRUE(kv_set_row(db, "usage.cache_since", "100").ok());

  store_token("tok_test");
  {
    // The inner block gives the lock back before the commands run.
    auto locked = app.state().db.lock();
    ASSERT_TRUE(kv_set(**locked, app.secrets, "account.email", "ana@example.com").ok());
  }
  // Member orders a sorted writer would change.
  server.script(
      {{"replies",
        {reply("/me", R"({"name":"Ana","email":"ana@example.com","models":["z","a"]})"),
         reply("/auth/devices",
               R"({"devices":[{"name":"linux b","id":"d1","current":true}],"more":false})"),
         reply("/auth/profile", R"({"name":"Ana B","email":"ana@example.com"})"),
         reply("/auth/forgot", R"({"sent":true,"code_length":6})"),
         reply("/auth/login",
               R"({"token":"tok_new","account":{"name":"Bia","email":"bia@example.com"}})")}}});

  // Answers are compared as text, since two JSON objects with the same members in another order
  // would compare equal.
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // The order of the cases matters. usage_add stores 10 + 5 tokens, raising the session from 2000
  // to 2015, so it follows the reads that expect the old figures. Its unpriced model adds no cost.
  // Without a sessionId the session figures are zero, and the row stored with a NULL session is
  // not counted as one. The login comes last because it replaces the stored e-mail.
  const std::vector<Case> cases = {
      {"usage_summary",
       {{"sessionId", "s1"}},
       R"({"session_cost":0.125,"session_tokens":2000,"total_cost":0.625})"},
      {"usage_summary", json::object(),
       R"({"session_cost":0.0,"session_tokens":0,"total_cost":0.625})"},
      {"usage_stats", json::object(),
       R"({"total_cost":0.625,"saved":0.0625,"prompt":1500,"cache_read":1000,"cache_write":200,)"
       R"("calls":1,"since":100})"},
      {"usage_add",
       {{"sessionId", "s1"}, {"model", "unpriced"}, {"input", 10}, {"output", 5}},
       R"({"session_cost":0.125,"session_tokens":2015,"total_cost":0.625})"},
      {"account_get", json::object(),
       R"({"name":"Ana","email":"ana@example.com","models":["z","a"]})"},
      {"account_devices", json::object(),
       R"({"devices":[{"name":"linux b","id":"d1","current":true}],"more":false})"},
      {"account_set_name", {{"name", "Ana B"}}, R"({"name":"Ana B","email":"ana@example.com"})"},
      {"account_forgot", {{"email", "ana@example.com"}}, R"({"sent":true,"code_length":6})"},
      {"account_login",
       {{"email", "bia@example.com"}, {"password", "p"}},
       R"({"name":"Bia","email":"bia@example.com"})"},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.command, c.args);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    EXPECT_EQ(reply_json_text(MUST(r)), c.text) << c.command;
  }

  // The offline record, {email, offline}, with the e-mail the login stored.
  store_token("tok_test");
  setenv("VARDEL_SERVER", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  // Nothing listens on that port, so the record is built from what is stored. The e-mail is the
  // one from the login case, not the one written at the start of the test.
  auto offline = app.call("account_get");
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ(reply_json_text(MUST(offline)), R"({"email":"bia@example.com","offline":true})");

  // No cache counting time: `since` is null and stays the last member.
  ASSERT_TRUE(kv_set_row(db, "usage.cache_since", "").ok());
  // With no starting time all three rows count: 1500 + 7 + 10 gives a prompt of 1517. The cost
  // stays at 0.625 because the added row had no price.
  auto stats = app.call("usage_stats");
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(reply_json_text(MUST(stats)),
            R"({"total_cost":0.625,"saved":0.0625,"prompt":1517,"cache_read":1000,)"
            R"("cache_write":200,"calls":3,"since":null})");
}

}  // namespace
}  // namespace vardel::testing
