// Reviews: grading an idea reschedules it; cards, due lists and counts for the review screen.
#include "study/reviews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/arith.h"
#include "core/app_state.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "core/storage/graph.h"
#include "study/commands.h"

namespace vardel {
namespace {

// Recall is written as null when it is not finite (a zero stability read back from a row).
json number_or_null(double v) {
  // JSON has no notation for NaN or infinity.
  return std::isfinite(v) ? json(v) : json(nullptr);
}

// Each card runs its own premise query, so this cap also bounds the queries of one reviews_due
// call.
constexpr int64_t kMaxDueCards = 200;

// The card of one row at `now`: recall, the four intervals, up to four premises.
Result<ordered_json> build_card(Db& db, const store::CardRow& row, int64_t now) {
  double recall = recall_at(row.stability, row.last_review, now);
  ReviewCard card{row.node, row.due, row.last_review, row.reps, row.lapses};
  if (std::isfinite(recall)) card.recall = recall;
  // The intervals are pushed in rating order, so rating r sits at index r - 1. They are a preview
  // and nothing is stored; review_grade schedules through next_review_state, and the two paths
  // must agree for the days shown to be the days given.
  for (int rating = 1; rating <= 4; ++rating) {
    double s = next_stability(row.stability, row.difficulty, recall, rating);
    card.intervals.push_back(static_cast<double>(interval_days(s)));
  }
  card.premises = TRY(store::premise_statements(db, row.node.id));
  return ordered_json(std::move(card));
}

}  // namespace

// A missing row is an empty optional, not an error, so node_detail and review_card can still
// answer for an idea without a card.
Result<std::optional<ordered_json>> card_for_node(Db& db, std::string_view node_id, int64_t now) {
  auto row = TRY(store::card_row(db, node_id));
  if (!row) return std::optional<ordered_json>();
  return std::optional<ordered_json>(TRY(build_card(db, *row, now)));
}

Result<json> review_grade(AppState& state, Args& args) {
  std::string node_id = TRY(args.text("nodeId"));
  uint8_t rating = TRY(args.rating("rating"));
  if (rating < 1 || rating > 4) return error("rating must be 1 to 4");

  auto db = TRY(lock_db(state));
  // The clock is read once the lock is held, so time spent waiting for it does not make the
  // grade's timestamp stale.
  int64_t now = state.services.clock->now_ms();
  // Reading the memory state and recording the grade share one transaction, so the new state is
  // computed from the very state it replaces.
  return in_transaction(*db, [&]() -> Result<json> {
    auto memory = TRY(store::memory_state(*db, node_id));
    if (!memory) return Error::not_found("Query returned no rows");
    NextReview next =
        next_review_state(memory->stability, memory->difficulty, memory->last_review, now, rating);
    store::GradedReview graded;
    graded.stability = next.stability;
    graded.difficulty = next.difficulty;
    // With days = 3 the idea falls due at now + 3 * kDayMs. Saturation holds a huge interval at
    // the largest time instead of wrapping into the past.
    graded.due = sat_add(now, sat_mul(next.days, kDayMs));
    graded.at = now;
    graded.rating = rating;
    TRY(store::record_grade(*db, node_id, graded));
    return json(graded.due);
  });
}

Result<json> graph_recall(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  json out = json::array();
  for (store::NodeMemory& m : TRY(store::all_memory(*db))) {
    double recall = recall_at(m.stability, m.last_review, now);
    // Each idea gives one pair, such as ["n1", 0.9]; without a finite recall it stays in the list
    // as ["n1", null].
    out.push_back(json::array({std::move(m.node_id), number_or_null(recall)}));
  }
  return out;
}

Result<ordered_json> review_card(AppState& state, Args& args) {
  std::string node_id = TRY(args.text("nodeId"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  return ordered_json(TRY(card_for_node(*db, node_id, now)));
}

Result<ordered_json> reviews_due(AppState& state, Args& args) {
  int64_t until = TRY(args.integer("until"));
  // A limit of 0 or -3 becomes 1, and 500 becomes 200.
  int64_t limit = std::clamp(TRY(args.integer("limit")), int64_t{1}, kMaxDueCards);
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  ordered_json out = ordered_json::array();
  // `until` goes to the row query alone, while recall is computed at `now`: an idea due later
  // still shows its present recall. One `now` serves the whole list, and one failing card fails
  // the call.
  for (const store::CardRow& row : TRY(store::due_card_rows(*db, until, limit)))
    out.push_back(TRY(build_card(*db, row, now)));
  return out;
}

// Both time bounds come from the caller, so where a day begins is the caller's choice and the
// clock is not read.
Result<ordered_json> review_stats(AppState& state, Args& args) {
  int64_t until = TRY(args.integer("until"));
  int64_t day_start = TRY(args.integer("dayStart"));
  auto db = TRY(lock_db(state));
  return ordered_json(TRY(store::review_counts(*db, until, day_start)));
}

}  // namespace vardel
