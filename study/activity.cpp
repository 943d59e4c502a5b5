/*
 * Answers the activity command with the active days, the current streak and the best one. The rows
 * read from the database all go into summarize_days, while `since` trims only the list that is
 * returned, so both streaks cover the whole history. parse_day_number turns dates into consecutive
 * integers, which lets the streak code test for neighbouring days by adding one.
 */
#include "study/activity.h"

#include "base/arith.h"
#include "core/app_state.h"
#include "core/storage/graph.h"
#include "study/commands.h"

namespace vardel {
namespace {

constexpr int64_t kMinutesPerDay = 24 * 60;

// Division in C++ truncates toward zero, but years before 0 need rounding down: -1 / 400 is 0, and
// this gives -1.
DayNumber floor_div(DayNumber a, DayNumber b) {
  DayNumber q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<DayNumber> parse_day_number(std::string_view text) {
  std::optional<int64_t> parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > text.size()) return std::nullopt;  // fewer than three pieces
    size_t end = text.find('-', start);
    if (end == std::string_view::npos) end = text.size();
    // A piece holds no "-": an optional "+" and digits.
    parts[i] = parse_i64(text.substr(start, end - start));
    if (!parts[i]) return std::nullopt;
    // After the last piece this lands one past the end, which the check above catches: "2024-05"
    // has 7 characters and start becomes 8.
    start = end + 1;
  }
  DayNumber y = *parts[0];
  DayNumber m = *parts[1];
  DayNumber d = *parts[2];
  // Years are counted from March, so a leap day falls at the very end of its year and shifts no
  // later month.
  if (m < 3) y -= 1;
  DayNumber era = floor_div(y, 400);
  DayNumber yoe = y - 400 * era;
  DayNumber mp = m >= 3 ? m - 3 : m + 9;
  // For 1970-1-1, y is 1969, era 4, yoe 369 and mp 10: 584388 + 134685 + 92 - 3 + 306 + 1 - 719469
  // = 0.
  return 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + d - 719469;
}

StreakSummary summarize_days(const std::vector<std::string>& days, std::string_view today) {
  std::vector<DayNumber> numbers;
  numbers.reserve(days.size());
  for (const auto& day : days)
    if (auto n = parse_day_number(day)) numbers.push_back(*n);

  StreakSummary out;
  if (!numbers.empty()) {
    int64_t run = 1;
    out.best = 1;
    for (size_t i = 1; i < numbers.size(); ++i) {
      // Days 10, 11, 13 give runs of 1, 2, 1, so the best is 2.
      run = numbers[i] == numbers[i - 1] + 1 ? run + 1 : 1;
      if (run > out.best) out.best = run;
    }
  }

  DayNumber t = parse_day_number(today).value_or(0);
  out.today = !numbers.empty() && numbers.back() == t;
  // A day without activity so far does not break the streak: with days 5, 6, 7 and today 8, the
  // count starts from 7 and gives 3.
  DayNumber target = out.today ? t : t - 1;
  int64_t counter = 0;
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    DayNumber want = target - counter;
    if (*it == want) {
      ++counter;
    } else if (*it < want) {
      break;
    }  // a day after the target (clock or time-zone change) is passed over
  }
  out.streak = counter;
  return out;
}

Result<ordered_json> activity(AppState& state, Args& args) {
  // Time zones lie within a day of UTC; a larger shift only moves dates out of the range
  // the database can write.
  int64_t offset_min =
      TRY(args.integer_in("offsetMin", -kMinutesPerDay, kMinutesPerDay,
                          fmt::format("minutes from -{0} to {0}", kMinutesPerDay)));
  std::string today = TRY(args.text("today"));
  std::string since = TRY(args.text("since"));

  std::vector<store::ActivityDay> rows;
  {
    // The handle lives only in this block, so it is gone before the summary and the JSON are
    // built.
    auto db = TRY(lock_db(state));
    rows = TRY(store::activity_days(*db, offset_min));
  }

  std::vector<std::string> day_texts;
  day_texts.reserve(rows.size());
  for (const auto& row : rows) day_texts.push_back(row.day);
  StreakSummary summary = summarize_days(day_texts, today);

  ordered_json days = ordered_json::array();
  // This compares texts, not day numbers, so it matches date order only when both sides are padded
  // alike.
  for (const store::ActivityDay& row : rows)
    if (row.day >= since) days.push_back(row);  // byte order, as std::string compares
  ordered_json out = ordered_json::object();
  out["days"] = std::move(days);
  out["streak"] = summary.streak;
  out["best"] = summary.best;
  out["today"] = summary.today;
  return out;
}

}  // namespace vardel
