#pragma once
// Study activity by local calendar day: reviews given and messages written, the current
// streak and the best one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardel {

// Day numbers are computed in 128 bits: the dates come from outside and any 64-bit year must
// give an exact number, without overflow, on which "the next day" is still one more.
__extension__ typedef __int128 DayNumber;

// Days since 1970-01-01 (day 0) of a "y-m-d" text in the proleptic Gregorian calendar; none
// when the text does not parse. Month and day are not range-checked.
std::optional<DayNumber> parse_day_number(std::string_view text);

struct StreakSummary {
  int64_t streak = 0;
  int64_t best = 0;
  bool today = false;
};

// The streak ending today (or yesterday when today has no activity yet), the longest run in
// the whole history, and whether the latest active day is today. `days` are the active date
// texts in ascending order; texts that do not parse are ignored, and a `today` that does not
// parse counts as day 0.
StreakSummary summarize_days(const std::vector<std::string>& days, std::string_view today);

}  // namespace vardel
