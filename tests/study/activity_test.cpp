// Activity statistics: day numbers and streaks as tables, then the command on a real database.
#include <gtest/gtest.h>

#include "study/activity.h"
#include "tests/study/session_fixture.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

using testing::TestApp;

// Covers activity statistics in three layers: parsing a date text into a day number, summarising a
// list of day texts into streaks, and the `activity` command over stored rows. The first two run
// as tables against plain functions. The command tests insert reviews and messages with
// millisecond timestamps, then compare the JSON answer, in which timestamps have become local
// days. Each command test starts from its own fixture, so it inserts the history it needs before
// it asks.
TEST(DayNumber, ParsesAndRefuses) {
  struct {
    const char* text;
    // Days since 1970-01-01, negative before it; nullopt means the text must be refused.
    std::optional<int64_t> day;
  } cases[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2000-03-01", 11017},
      {"2024-02-29", 19782},
      {"2024-03-01", 19783},
      {"+2024-+03-+01", 19783},
      {"2024-03-01-extra-pieces", 19783},
      {"1970-01-32", 31},  // no range checks: the formula runs on
      {"2024-03", std::nullopt},
      {"2024--01", std::nullopt},
      {"2024-03-01 ", std::nullopt},
      {"2024-+-01", std::nullopt},
      {"-2024-03-01", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_day_number(c.text);
    // Must stop the test on a mismatch, because the next lines read both optionals.
    ASSERT_EQ(got.has_value(), c.day.has_value()) << c.text;
    if (got) {
      // The cast loses nothing here because the table's day numbers are small; the largest years
      // below are compared without it.
      EXPECT_EQ(static_cast<int64_t>(*got), *c.day) << c.text;
    }
  }
  // The largest years still give an exact answer, one day apart.
  auto last = parse_day_number("9223372036854775807-12-31");
  auto before = parse_day_number("9223372036854775807-12-30");
  ASSERT_TRUE(last && before);
  // The year alone fills a signed 64-bit integer and a day count is about 365 times larger, so the
  // result needs a wider type. Narrowing it before this comparison would destroy the exactness
  // being tested.
  EXPECT_TRUE(*last == *before + 1);
}

TEST(Streak, Table) {
  // Shared by most rows; the leap day and unparsable rows bring their own value.
  const char* today = "2024-03-10";
  struct {
    const char* name;
    std::vector<std::string> days;
    const char* today;
    // In the order streak, best, today. A run that ended yesterday still counts as the current
    // streak, so 2024-03-09 alone gives 1, 1, false, while 2024-03-08 alone gives 0, 1, false.
    // With "soon" as today, day 0 is used: 1969-12-31 and 1970-01-01 are days -1 and 0, hence a
    // streak of 2.
    StreakSummary expected;
  } cases[] = {
      {"nothing", {}, today, {0, 0, false}},
      {"today only", {"2024-03-10"}, today, {1, 1, true}},
      {"yesterday only", {"2024-03-09"}, today, {1, 1, false}},
      {"day before yesterday", {"2024-03-08"}, today, {0, 1, false}},
      {"three to today, gap, five a month before",
       {"2024-02-01", "2024-02-02", "2024-02-03", "2024-02-04", "2024-02-05", "2024-03-08",
        "2024-03-09", "2024-03-10"},
       today,
       {3, 5, true}},
      {"across a leap day", {"2024-02-28", "2024-02-29", "2024-03-01"}, "2024-03-01", {3, 3, true}},
      {"a day after today is passed over",
       {"2024-03-09", "2024-03-10", "2024-03-11"},
       today,
       {1, 3, false}},
      {"unparsable rows are ignored", {"2024-03-09", "garbage", "2024-03-10"}, today, {2, 2, true}},
      {"unparsable today is day 0", {"1969-12-31", "1970-01-01"}, "soon", {2, 2, true}},
  };
  for (const auto& c : cases) {
    StreakSummary got = summarize_days(c.days, c.today);
    // The fields are checked one by one so that a failure names both the row and the wrong field.
    EXPECT_EQ(got.streak, c.expected.streak) << c.name;
    EXPECT_EQ(got.best, c.expected.best) << c.name;
    EXPECT_EQ(got.today, c.expected.today) << c.name;
  }
}

class ActivityTest : public testing::OneSessionTest {
 protected:
  // Rating and node are fixed since these tests vary only the time. The ASSERT leaves just this
  // helper, not the calling test.
  void review_at(int64_t at) {
    ASSERT_TRUE(db().run("INSERT INTO review_log(node_id, rating, at) VALUES ('n', 3, ?1)", at));
  }
  // The body goes in as raw text without being parsed, which lets a test store one that is not
  // valid JSON.
  void message_at(int64_t at, const std::string& role, const std::string& body) {
    ASSERT_TRUE(db().run(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, 's', ?2, ?3, ?4)",
        "m" + std::to_string(++messages_), role, body, at));
  }
  // Returns a value, so it cannot use ASSERT macros; a failed command is recorded with ADD_FAILURE
  // and null comes back, which then fails the caller's comparison.
  json activity(int64_t offset, const std::string& today, const std::string& since) {
    auto r = app.json_call("activity", {{"offsetMin", offset}, {"today", today}, {"since", since}});
    if (!r) {
      ADD_FAILURE() << r.error();
      return nullptr;
    }
    return MUST(r);
  }
  static json day(const std::string& d, int64_t reviews, int64_t messages) {
    return json{{"day", d}, {"reviews", reviews}, {"messages", messages}};
  }

  // Number of the last message id given out. It is raised before use, so ids run m1, m2 and so on
  // and stay distinct within a test.
  int messages_ = 0;
};

// 2024-03-10T00:00:00Z
constexpr int64_t kMar10 = 1710028800000;
// In milliseconds, so 24 * kHour is one day. kMar10 divided by that is 19792, nine days after the
// 19783 that the table gives for 2024-03-01.
constexpr int64_t kHour = 3'600'000;

TEST_F(ActivityTest, EmptyHistory) {
  EXPECT_EQ(activity(0, "2024-03-10", "2023-11-05"),
            (json{{"days", json::array()}, {"streak", 0}, {"best", 0}, {"today", false}}));
}

// Of four messages two count: the one without `hidden` and the one with `hidden` false. The hidden
// one and the assistant's reply are left out.
TEST_F(ActivityTest, CountsByLocalDayAndOnlyTheLearnersVisibleMessages) {
  review_at(kMar10 + 12 * kHour);
  message_at(kMar10 + 13 * kHour, "user", R"({"text":"a"})");
  message_at(kMar10 + 14 * kHour, "user", R"({"hidden":false,"text":"b"})");
  message_at(kMar10 + 15 * kHour, "user", R"({"hidden":true,"text":"pages"})");
  message_at(kMar10 + 16 * kHour, "assistant", R"({"text":"reply"})");
  EXPECT_EQ(activity(0, "2024-03-10", "2024-01-01"),
            (json{{"days", json::array({day("2024-03-10", 1, 2)})},
                  {"streak", 1},
                  {"best", 1},
                  {"today", true}}));
}

// The offset is in minutes and is subtracted from UTC, so positive values lie west: 180 moves
// 01:30 back three hours to the previous evening, and -60 moves 23:30 forward into the next day.
TEST_F(ActivityTest, OffsetShiftsTheDate) {
  struct {
    int64_t at;
    int64_t offset;
    const char* day;
  } cases[] = {
      {kMar10 + kHour + kHour / 2, 180, "2024-03-09"},  // 01:30Z is 22:30 the evening before
      {kMar10 - kHour / 2, -60, "2024-03-10"},          // 23:30Z is 00:30 the next day
      {kMar10 + kHour, 0, "2024-03-10"},
  };
  for (const auto& c : cases) {
    // The cases share one database, and each expects a list with a single day; rows from the
    // previous case would add to it.
    ASSERT_TRUE(db().exec("DELETE FROM review_log"));
    review_at(c.at);
    json days = activity(c.offset, "2024-03-10", "2024-01-01")["days"];
    EXPECT_EQ(days, json::array({day(c.day, 1, 0)})) << c.at << " " << c.offset;
  }
}

TEST_F(ActivityTest, SinceNarrowsOnlyTheList) {
  // Reviews on 8, 9 and 10 March make the current streak of 3.
  for (int d = 0; d < 3; ++d) review_at(kMar10 - d * 24 * kHour);
  // Messages 30 to 34 days back fall on 5 to 9 February, a separate run of five that supplies
  // `best`.
  for (int d = 30; d < 35; ++d) message_at(kMar10 - d * 24 * kHour, "user", R"({"text":"x"})");

  // `since` is inclusive: 9 March is listed and 8 March is not, yet 8 March still counts towards
  // the streak of 3.
  json all = activity(0, "2024-03-10", "2024-03-09");
  EXPECT_EQ(all["days"], json::array({day("2024-03-09", 1, 0), day("2024-03-10", 1, 0)}));
  EXPECT_EQ(all["streak"], 3);
  EXPECT_EQ(all["best"], 5);
  EXPECT_EQ(all["today"], true);

  json none = activity(0, "2024-03-10", "2024-03-11");
  EXPECT_EQ(none["days"], json::array());
  EXPECT_EQ(none["best"], 5);
}

TEST_F(ActivityTest, BadInputFailsCleanly) {
  auto missing = app.json_call("activity", {{"offsetMin", 0}, {"today", "2024-03-10"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `since` for command `activity`: command activity missing required key "
            "since");
  // A shift of dates beyond any time zone is refused by name rather than by a column type.
  for (int64_t offset : {int64_t{1'000'000'000'000}, int64_t{-1441}}) {
    // -1441 is one minute past the lower limit. The other two arguments are present, so the error
    // can name only the offset.
    auto far = app.json_call("activity", {{"offsetMin", offset}, {"today", "x"}, {"since", ""}});
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), fmt::format("invalid args `offsetMin` for command `activity`: invalid "
                                       "value: integer `{}`, expected minutes from -1440 to 1440",
                                       offset));
  }
  // Both limits are themselves accepted: 1440 minutes is exactly one day either way.
  EXPECT_EQ(activity(1440, "2024-03-10", "")["days"], json::array());
  EXPECT_EQ(activity(-1440, "2024-03-10", "")["days"], json::array());
}

TEST_F(ActivityTest, BodiesTheDatabaseCannotReadStillCount) {
  // A body that is not JSON, or nested deeper than the database's JSON reader goes, counts as
  // a learner's message, like any body without `hidden`: one such row never breaks the
  // command for good.
  message_at(kMar10, "user", "not json");
  // The brackets balance, so this is well-formed JSON that really says hidden; only its depth of
  // 3000 arrays keeps the flag from being read.
  message_at(kMar10 + kHour, "user",
             R"({"hidden":true,"x":)" + std::string(3000, '[') + std::string(3000, ']') + "}");
  // The contrast to the two rows above: this flag can be read, so the row is left out and the
  // total is 2, not 3.
  message_at(kMar10 + 2 * kHour, "user", R"({"hidden":true})");
  EXPECT_EQ(activity(0, "2024-03-10", "")["days"], json::array({day("2024-03-10", 0, 2)}));
}

}  // namespace
}  // namespace vardel
