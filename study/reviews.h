#pragma once
// Review cards: an idea with its review counters, its recall now, the days each rating would
// schedule and the ideas it rests on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/db.h"
#include "core/storage/graph.h"

namespace vardel {

struct ReviewCard {
  store::Node node;
  int64_t due = 0;
  int64_t last_review = 0;
  int64_t reps = 0;
  int64_t lapses = 0;
  std::optional<double> recall;   // none when not finite (a zero stability read back)
  std::vector<double> intervals;  // whole days for the ratings 1 to 4
  std::vector<std::string> premises;
};

RECORD_JSON(ReviewCard, node, due, last_review, reps, lapses, recall, intervals, premises)

// The card of an idea at `now`, or none when the idea or its review state is missing. The
// caller holds the database lock.
Result<std::optional<ordered_json>> card_for_node(Db& db, std::string_view node_id, int64_t now);

}  // namespace vardel
