#pragma once
// The long-term FSRS-5 scheduler with its default parameters and a 90 % target retention: the
// recall of an idea and the state a rating moves it to. Pure arithmetic, bit-exact: the
// constants and the order of every operation are fixed, so keep them as written (no fused
// multiply-add, no reassociation).
#include <cstdint>

namespace vardel {

inline constexpr int64_t kDayMs = 86'400'000;

// First review state of a new idea: as if it had just been answered well once.
inline constexpr double kInitialStability = 3.173;
inline constexpr double kInitialDifficulty = 5.282434422319005;
inline constexpr int64_t kInitialReviewDelayMs = 259'200'000;  // 3 days

// The recall probability at `now` of an idea with stability `stability` (days) last reviewed
// at `last_review` (Unix ms). A review in the future counts as just now. NaN for a stability
// of 0 at the moment of the last review.
double recall_at(double stability, int64_t last_review, int64_t now);

// The stability after a grade with `rating` (1 to 4), given the stored stability and
// difficulty and the recall at the moment of grading; never below 0.1.
double next_stability(double stability, double difficulty, double recall, int rating);

// The stored difficulty after a grade with `rating` (1 to 4); always within 1 to 10.
double next_difficulty(double difficulty, int rating);

// The interval in whole days (1 to 36,500) that a stability gives.
int64_t interval_days(double stability);

struct NextReview {
  double stability;
  double difficulty;
  int64_t days;
};

// The state after a grade with `rating` (1 to 4) at `now`.
NextReview next_review_state(double stability, double difficulty, int64_t last_review, int64_t now,
                             int rating);

}  // namespace vardel
