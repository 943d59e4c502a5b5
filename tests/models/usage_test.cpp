/*
 * Checks how token usage is priced, stored and summed, by sending JSON commands to a test app and
 * reading both the replies and the usage rows. The fixture saves a price for one model first, so
 * costs can be worked out by hand, while other model names cost nothing. Some tests go round the
 * commands and insert rows or a key-value entry straight into the database, to set up states that
 * the commands would refuse or to control timestamps. GoogleTest builds a new fixture for each
 * test, so row counts and totals start from nothing.
 */
#include "core/storage/kv.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

#include <gtest/gtest.h>

namespace vardel::testing {
namespace {

class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to succeed before a test body runs, since the expected costs rest on this price pair:
    // 3.0 for input and 15.0 for output, per million tokens. A fatal failure here makes GoogleTest
    // skip the body.
    auto saved = app.json_call(
        "settings_save",
        {{"settings",
          json{{"providers", json::array()},
               {"teacher", json{{"provider_id", "vardel"}, {"model", "claude-haiku-5-5"}}},
               {"vision", json{{
                                   "provider_id",
                                   "",
                               },
                               {"model", ""}}},
               {"prices", json{{"claude-haiku-5-5", {3.0, 15.0}}}},
               {"tutor", json::object()}}}});
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // For calls expected to succeed; tests of refused arguments use app.json_call directly so that
  // they can inspect the error.
  json add(json args) { return MUST(app.json_call("usage_add", args)); }
  TestApp app;
};

TEST_F(UsageTest, PricesAndStoredRow) {
  json s = add({{"sessionId", "s1"},
                {"model", "claude-haiku-5-5"},
                {"input", 1000},
                {"output", 500},
                {"cacheRead", 2000},
                {"cacheWrite", 400}});
  // Cache reads are charged at a tenth of the input price and cache writes at 1.25 times it: (1000
  // * 3 + 500 * 15 + 2000 * 0.3 + 400 * 3.75) / 1000000 = 0.0126.
  EXPECT_DOUBLE_EQ(s["session_cost"].get<double>(), 0.0126);
  EXPECT_EQ(s["session_tokens"], 3900);
  EXPECT_DOUBLE_EQ(s["total_cost"].get<double>(), 0.0126);
  auto row = app.db_unlocked().prepare(
      "SELECT session_id, model, input, output, cache_read, cache_write, cost, saved, created_at "
      "FROM usage");
  ASSERT_TRUE(MUST(row->step()));
  EXPECT_EQ(MUST(row->text(0)), "s1");
  // The stored input is the whole prompt, cache tokens included: 1000 + 2000 + 400 = 3400.
  EXPECT_EQ(row->int64(2), 3400);
  EXPECT_EQ(row->int64(3), 500);
  EXPECT_EQ(row->int64(4), 2000);
  EXPECT_EQ(row->int64(5), 400);
  EXPECT_EQ(row->real(6), 0.0126);
  // Saved compares the cache tokens with the plain input price: (2000 * 2.7 - 400 * 0.75) /
  // 1000000 = 0.0051.
  EXPECT_EQ(row->real(7), 0.0051);
  EXPECT_EQ(row->int64(8), app.clock.now_ms());
}

TEST_F(UsageTest, SessionsModelsAndCacheCases) {
  // A model without prices still counts its tokens.
  json unpriced = add({{"sessionId", "s2"}, {"model", "other"}, {"input", 10}, {"output", 5}});
  EXPECT_EQ(unpriced, json::parse(R"({"session_cost":0.0,"session_tokens":15,"total_cost":0.0})"));
  // Only cache writes: saved goes negative.
  add({{"sessionId", "s2"},
       {"model", "claude-haiku-5-5"},
       {"input", 0},
       {"output", 0},
       {"cacheRead", nullptr},
       {"cacheWrite", 1000000}});
  // No session: counted only in the total.
  json none = add(
      {{"sessionId", nullptr}, {"model", "claude-haiku-5-5"}, {"input", 1000000}, {"output", 0}});
  EXPECT_EQ(none["session_cost"], 0.0);
  EXPECT_EQ(none["session_tokens"], 0);
  // The million cache writes cost 3.75 and the million input tokens 3.0; the unpriced call adds
  // nothing.
  EXPECT_DOUBLE_EQ(none["total_cost"].get<double>(), 3.75 + 3.0);

  auto summary = app.json_call("usage_summary", {{"sessionId", "s2"}});
  EXPECT_DOUBLE_EQ(MUST(summary)["session_cost"].get<double>(), 3.75);
  EXPECT_EQ(MUST(summary)["session_tokens"], 1000015);
  auto stats = app.json_call("usage_stats");
  // Writing to the cache costs 0.75 more per million than plain input, and no read has earned it
  // back.
  EXPECT_DOUBLE_EQ(MUST(stats)["saved"].get<double>(), -0.75);
  EXPECT_EQ(MUST(stats)["calls"], 3);

  auto bad =
      app.json_call("usage_add", {{"model", "m"}, {"input", 1}, {"output", 1}, {"cacheRead", 1.5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `cacheRead` for command `usage_add`: invalid type: floating point `1.5`, "
            "expected i64");
}

TEST_F(UsageTest, TokenCountsAreBoundedAndSumsNeverFail) {
  struct Case {
    const char* key;
    int64_t value;
  } refused[] = {{"input", -1},
                 {"output", -5},
                 {"cacheRead", INT64_MIN},
                 {"cacheWrite", 1000000001},
                 {"input", INT64_MAX}};
  // Each case replaces or adds one argument in an otherwise valid call, so the error must name
  // that key. The upper limit is inclusive: 1000000001 is refused here, while 1000000000 is
  // accepted below.
  for (const auto& c : refused) {
    json args = {{"model", "m"}, {"input", 1}, {"output", 1}};
    args[c.key] = c.value;
    auto r = app.json_call("usage_add", args);
    ASSERT_FALSE(r.ok()) << c.key;
    EXPECT_EQ(r.error(), fmt::format("invalid args `{}` for command `usage_add`: invalid value: "
                                     "integer `{}`, expected a token count from 0 to 1000000000",
                                     c.key, c.value));
  }
  Db& db = app.db_unlocked();
  EXPECT_EQ(MUST(db.scalar_int("SELECT COUNT(*) FROM usage")), 0);

  add({{"model", "m"},
       {"input", 1000000000},
       {"output", 1000000000},
       {"cacheRead", 1000000000},
       {"cacheWrite", 1000000000}});
  // Three counts at the limit add up to a prompt that no longer fits in 32 bits. This query
  // expects a single row, so it comes before the inserts below.
  EXPECT_EQ(MUST(db.scalar_int("SELECT input FROM usage")), 3000000000);

  // Rows that an earlier version stored without a bound: the sums are held at the limit
  // instead of failing every later call.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(db.run("INSERT INTO usage(session_id, model, input, output, cache_read, "
                       "cache_write, cost, saved, created_at) VALUES ('s', 'm', ?1, ?1, ?1, ?1, "
                       "0, 0, ?2)",
                       INT64_MAX, app.clock.now_ms())
                    .ok());
  auto stats = app.json_call("usage_stats");
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(MUST(stats)["prompt"], INT64_MAX);
  EXPECT_EQ(MUST(stats)["cache_read"], INT64_MAX);
  EXPECT_EQ(MUST(stats)["calls"], 3);
  auto summary = app.json_call("usage_summary", {{"sessionId", "s"}});
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(MUST(summary)["session_tokens"], INT64_MAX);
  EXPECT_EQ(add({{"model", "m"}, {"input", 1}, {"output", 1}})["total_cost"], 0.0);
}

TEST_F(UsageTest, StatsCountCacheRowsOnlySinceCountingBegan) {
  Db& db = app.db_unlocked();
  // Timestamps 100, 200 and 300 carry inputs 1, 10 and 100, so a prompt sum shows which rows were
  // counted.
  for (auto [at, input] : std::vector<std::pair<int64_t, int64_t>>{{100, 1}, {200, 10}, {300, 100}})
    ASSERT_TRUE(db.run("INSERT INTO usage(session_id, model, input, output, cache_read, "
                       "cache_write, cost, saved, created_at) VALUES (NULL, 'm', ?1, 0, 1, 2, "
                       "0.5, 0.25, ?2)",
                       input, at)
                    .ok());
  struct Case {
    std::optional<std::string> since;
    json expected_since;
    int64_t prompt, calls;
  };
  // The start time is inclusive: 200 keeps the rows at 200 and 300, giving 10 + 100 = 110. Text
  // that does not parse as an integer, a leading space included, reports a null since and counts
  // all three rows.
  std::vector<Case> cases = {
      {"200", 200, 110, 2},      {"+200", 200, 110, 2},    {"-5", -5, 111, 3},
      {" 200", nullptr, 111, 3}, {"abc", nullptr, 111, 3}, {"", nullptr, 111, 3},
  };
  for (const auto& c : cases) {
    // Overwrites the same key on each pass. The value is dereferenced unchecked, so every case
    // must supply one.
    ASSERT_TRUE(kv_set_row(db, "usage.cache_since", *c.since).ok());
    json s = MUST(app.json_call("usage_stats"));
    EXPECT_EQ(s["since"], c.expected_since) << *c.since;
    EXPECT_EQ(s["prompt"], c.prompt) << *c.since;
    EXPECT_EQ(s["calls"], c.calls) << *c.since;
    // Cost and savings ignore the start time and cover all three rows: 3 * 0.5 and 3 * 0.25.
    EXPECT_EQ(s["total_cost"], 1.5);
    EXPECT_EQ(s["saved"], 0.75);
    EXPECT_EQ(s["cache_read"], c.calls);
    EXPECT_EQ(s["cache_write"], 2 * c.calls);
  }
}

// Uses no fixture, so no settings are saved: with no rows, the sums must come back as zeros rather
// than null or an error.
TEST(UsageEmpty, ZerosEverywhere) {
  TestApp app;
  EXPECT_EQ(MUST(app.json_call("usage_summary")),
            json::parse(R"({"session_cost":0.0,"session_tokens":0,"total_cost":0.0})"));
  json stats = MUST(app.json_call("usage_stats"));
  EXPECT_EQ(stats["calls"], 0);
  EXPECT_EQ(stats["prompt"], 0);
  EXPECT_EQ(stats["total_cost"], 0.0);
}

}  // namespace
}  // namespace vardel::testing
