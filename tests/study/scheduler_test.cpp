// The scheduler against reference values computed independently in 64-bit floats: stability,
// difficulty and days must match bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/scheduler.h"
#include "core/storage/graph.h"

namespace vardel {
namespace {

// One reference row: the recall expected just before the grade, then the stability and whole days
// expected after it.
struct GradeCase {
  int64_t elapsed_days;
  double recall;
  int rating;
  double stability;
  int64_t days;
};

// A new idea (the initial state) graded t days after it was made.
const GradeCase kNewIdeaCases[] = {
    {0, 1.0, 1, 0.8502341173122282, 1},
    {0, 1.0, 2, 3.173, 3},
    {0, 1.0, 3, 3.173, 3},
    {0, 1.0, 4, 3.173, 3},
    {1, 0.9649677003030772, 1, 0.9206022335264004, 1},
    {1, 0.9649677003030772, 2, 3.797156831941479, 4},
    {1, 0.9649677003030772, 3, 5.869141822641378, 6},
    {1, 0.9649677003030772, 4, 11.233924821333192, 11},
    {3, 0.9046982108893272, 1, 1.0555610912864883, 1},
    {3, 0.9046982108893272, 2, 4.924511833379462, 5},
    {3, 0.9046982108893272, 3, 10.73892584613159, 11},
    {3, 0.9046982108893272, 4, 25.79360509476422, 26},
    {10, 0.7582588166545682, 1, 1.4717624124106872, 1},
    {10, 0.7582588166545682, 2, 7.970345678379021, 8},
    {10, 0.7582588166545682, 3, 23.895875500557327, 24},
    {10, 0.7582588166545682, 4, 65.1302531715663, 65},
};

// Indexed by rating - 1. The same four values serve for every elapsed time, because the new
// difficulty depends on the rating and the old difficulty, not on the recall.
const double kNextDifficulty[] = {6.796932579932991, 6.0349502556102195, 5.272967931287446,
                                  4.510985606964673};

TEST(Scheduler, NewIdeaMatchesReferenceBitForBit) {
  for (const auto& c : kNewIdeaCases) {
    SCOPED_TRACE(testing::Message() << "t=" << c.elapsed_days << " G=" << c.rating);
    int64_t now = c.elapsed_days * kDayMs;
    // The last review is at time 0, so `now` is also the elapsed time. `EXPECT_EQ` on doubles
    // allows no tolerance, so even reordering the arithmetic in the scheduler can fail this test.
    EXPECT_EQ(recall_at(kInitialStability, 0, now), c.recall);
    NextReview next = next_review_state(kInitialStability, kInitialDifficulty, 0, now, c.rating);
    EXPECT_EQ(next.stability, c.stability);
    EXPECT_EQ(next.difficulty, kNextDifficulty[c.rating - 1]);
    EXPECT_EQ(next.days, c.days);
  }
}

TEST(Scheduler, RecallIsNinetyPercentAfterOneStabilityAndOneForTheFuture) {
  EXPECT_NEAR(recall_at(10.0, 0, 10 * kDayMs), 0.9, 1e-15);
  // A last review in the future (clock moved back) counts as just now.
  EXPECT_EQ(recall_at(3.0, 5 * kDayMs, 2 * kDayMs), 1.0);
  // Extreme stored times neither overflow nor leave [0, 1].
  double r =
      recall_at(3.0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  // The distance between the two times is 2^64 - 1 ms, more than an `int64_t` can hold.
  EXPECT_GE(r, 0.0);
  EXPECT_LE(r, 1.0);
}

TEST(Scheduler, ZeroStabilityRecoversToTheFloor) {
  EXPECT_TRUE(std::isnan(recall_at(0.0, 0, 0)));
  EXPECT_EQ(recall_at(0.0, 0, kDayMs), 0.0);
  // The two times feed the grade a recall of NaN and of 0. Comparisons with NaN are false, so a
  // floor can easily let it through; both paths must still end at 0.1.
  for (int64_t now : {int64_t{0}, kDayMs}) {
    for (int g = 1; g <= 4; ++g) {
      NextReview next = next_review_state(0.0, 5.0, 0, now, g);
      EXPECT_EQ(next.stability, 0.1) << "G=" << g << " now=" << now;
      EXPECT_EQ(next.days, 1);
    }
  }
}

TEST(Scheduler, IntervalRoundingAndBounds) {
  // Days are rounded to the nearest whole number, as 4.6 to 5, and kept within 1 to 36500.
  // Infinity must be capped before it becomes an integer, since that conversion is undefined in
  // C++.
  struct {
    double stability;
    int64_t days;
  } cases[] = {
      {3.5, 3},  // x lands just below 3.5 because Q is two units below F
      {3.173, 3}, {0.1, 1}, {1e6, 36500}, {std::numeric_limits<double>::infinity(), 36500},
      {4.6, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(interval_days(c.stability), c.days) << c.stability;
}

TEST(Scheduler, ForgettingNeverRaisesStability) {
  for (double s : {0.2, 3.173, 50.0, 5000.0}) {
    for (int64_t t : {int64_t{0}, 5 * kDayMs, 400 * kDayMs}) {
      // Rating 1 means forgotten. The times run from an immediate review to one long overdue,
      // where the recall is low.
      EXPECT_LE(next_review_state(s, 5.0, 0, t, 1).stability, s) << s << " " << t;
    }
  }
}

TEST(Scheduler, DifficultyStaysWithinBounds) {
  double d = kInitialDifficulty;
  // Repeated 4s lower the difficulty until it rests exactly on 1.0, and one more must not push it
  // below.
  for (int i = 0; i < 60; ++i) d = next_difficulty(d, 4);
  EXPECT_EQ(d, 1.0);
  d = next_difficulty(d, 4);
  EXPECT_EQ(d, 1.0);

  d = kInitialDifficulty;
  for (int i = 0; i < 2000; ++i) {
    d = next_difficulty(d, 1);
    // Repeated 1s approach a limit of about 9.905, so the upper bound of 10 is never reached.
    ASSERT_LT(d, 10.0);
  }
  EXPECT_NEAR(d, 9.904873498265864, 1e-12);
}

}  // namespace
}  // namespace vardel
