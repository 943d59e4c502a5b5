#include "core/scheduler.h"

#include <cmath>
#include <limits>

namespace vardel {
namespace {

constexpr double kF = 0.2345679012345679;  // 19/81
constexpr double kP = -0.5;
constexpr double kQ = 0.23456790123456783;  // 0.9^(1/P) - 1 as computed in doubles, not F
constexpr double kA1 = 1.9395;
constexpr double kA2 = -0.11;
constexpr double kA3 = 0.29605;
constexpr double kA4 = 2.2698;
constexpr double kB1 = 4.691488924563984;  // e^1.54575, given as a literal on purpose
constexpr double kB2 = -0.1192;
constexpr double kB3 = 1.01925;
constexpr double kHardPenalty = 0.2315;
constexpr double kEasyBonus = 2.9898;
constexpr double kC1 = -1.4604;
constexpr double kC2 = 0.9954;
constexpr double kC3 = 0.01483270731110829;
constexpr double kMinStability = 0.1;
constexpr double kMaxIntervalDays = 36500.0;

}  // namespace

double recall_at(double stability, int64_t last_review, int64_t now) {
  // Stored times are outside data: the difference saturates rather than overflowing.
  int64_t elapsed_ms;
  if (__builtin_sub_overflow(now, last_review, &elapsed_ms))
    elapsed_ms =
        now < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  double t = static_cast<double>(elapsed_ms) / 86400000.0;
  if (t < 0) t = 0;
  double x = t * kF;
  x = x / stability;
  x = x + 1;
  return std::pow(x, kP);
}

double next_stability(double stability, double difficulty, double recall, int rating) {
  const double s = stability;
  const double d = difficulty;
  const double r = recall;
  double next;
  if (rating == 1) {
    double forgotten = std::pow(d, kA2);
    forgotten = forgotten * kA1;
    forgotten = forgotten * (std::pow(s + 1, kA3) - 1);
    forgotten = forgotten * std::exp(kA4 * (1 - r));
    // fmin answers the other side when one is NaN.
    next = std::fmin(forgotten, s);
  } else {
    double v = (11 - d) * kB1;
    v = v * std::pow(s, kB2);
    v = v * (std::exp(kB3 * (1 - r)) - 1);
    if (rating == 2) v = v * kHardPenalty;
    if (rating == 4) v = v * kEasyBonus;
    next = (v + 1) * s;
  }
  // fmax turns a NaN into the floor.
  return std::fmax(next, kMinStability);
}

double next_difficulty(double difficulty, int rating) {
  const double d = difficulty;
  double delta = static_cast<double>(rating - 3) * kC1;
  double d1 = d + (10 - d) * delta / 9;
  double product = d1 * kC2;  // kept apart from the addition: no contraction into an FMA
  double d2 = product + kC3;
  if (d2 < 1) d2 = 1;
  if (d2 > 10) d2 = 10;
  return d2;
}

int64_t interval_days(double stability) {
  double x = stability / kF;
  x = x * kQ;
  double days = std::round(x);  // halves away from zero
  // Clamped as a double first: the stability may be +inf. A NaN cannot reach here (the floor
  // removes it), but it would land on the lower bound.
  if (!(days >= 1)) days = 1;
  if (days > kMaxIntervalDays) days = kMaxIntervalDays;
  return static_cast<int64_t>(days);
}

NextReview next_review_state(double stability, double difficulty, int64_t last_review, int64_t now,
                             int rating) {
  double r = recall_at(stability, last_review, now);
  double s = next_stability(stability, difficulty, r, rating);
  return NextReview{s, next_difficulty(difficulty, rating), interval_days(s)};
}

}  // namespace vardel
