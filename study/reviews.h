#pragma once
// Review cards: an idea with its review counters, its recall now, the days each rating would
// schedule and the ideas it rests on. Also the strict column readers of the study rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/json.h"
#include "core/result.h"

namespace vardel {

// Column readers that refuse a NULL where a value is required.
Result<int64_t> column_int(const Stmt& s, int col);
Result<double> column_real(const Stmt& s, int col);

// A `Node` record from five columns starting at `first`: id, label, statement, session_id
// (text or NULL), created_at; members in that order.
Result<ordered_json> read_node(const Stmt& s, int first);

// The columns every card query selects, in the order read_card_row expects.
inline constexpr std::string_view kCardColumns =
    "n.id, n.label, n.statement, n.session_id, n.created_at, r.stability, r.difficulty, r.due, "
    "r.last_review, r.reps, r.lapses";

struct CardRow {
  ordered_json node;
  std::string node_id;
  double stability = 0;
  double difficulty = 0;
  int64_t due = 0;
  int64_t last_review = 0;
  int64_t reps = 0;
  int64_t lapses = 0;
};

Result<CardRow> read_card_row(const Stmt& s);

// The card of one row at `now`: recall, the four intervals, up to four premises. The caller
// holds the database lock.
Result<ordered_json> build_card(Db& db, const CardRow& row, int64_t now);

// The card of a node at `now`, or none when the node or its review state is missing.
Result<std::optional<ordered_json>> card_for_node(Db& db, std::string_view node_id, int64_t now);

}  // namespace vardel
