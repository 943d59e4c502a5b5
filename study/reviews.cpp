#include "study/reviews.h"

#include <cmath>
#include <vector>

#include "core/app_state.h"
#include "core/arith.h"
#include "platform/os/clock.h"
#include "study/commands.h"
#include "study/scheduler.h"

namespace vardel {
namespace {

// Recall is written as null when it is not finite (a zero stability read back from a row).
template <typename J>
J number_or_null(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}

constexpr int64_t kMaxDueCards = 200;

}  // namespace

Result<int64_t> column_int(const Stmt& s, int col) {
  if (s.is_null(col)) return errorf("Invalid column type Null at index: {}", col);
  return s.int64(col);
}

Result<double> column_real(const Stmt& s, int col) {
  if (s.is_null(col)) return errorf("Invalid column type Null at index: {}", col);
  return s.real(col);
}

Result<ordered_json> read_node(const Stmt& s, int first) {
  ordered_json node = ordered_json::object();
  node["id"] = TRY(s.text(first));
  node["label"] = TRY(s.text(first + 1));
  node["statement"] = TRY(s.text(first + 2));
  auto session = s.opt_text(first + 3);
  node["session_id"] = session ? ordered_json(*session) : ordered_json(nullptr);
  node["created_at"] = TRY(column_int(s, first + 4));
  return node;
}

Result<CardRow> read_card_row(const Stmt& s) {
  CardRow row;
  row.node = TRY(read_node(s, 0));
  row.node_id = row.node["id"].get<std::string>();
  row.stability = TRY(column_real(s, 5));
  row.difficulty = TRY(column_real(s, 6));
  row.due = TRY(column_int(s, 7));
  row.last_review = TRY(column_int(s, 8));
  row.reps = TRY(column_int(s, 9));
  row.lapses = TRY(column_int(s, 10));
  return row;
}

Result<ordered_json> build_card(Db& db, const CardRow& row, int64_t now) {
  double recall = recall_at(row.stability, row.last_review, now);
  ordered_json intervals = ordered_json::array();
  for (int rating = 1; rating <= 4; ++rating) {
    double s = next_stability(row.stability, row.difficulty, recall, rating);
    intervals.push_back(static_cast<double>(interval_days(s)));
  }
  auto q = TRY(db.cached(
      "SELECT n.statement FROM edges e JOIN nodes n ON n.id = e.src WHERE e.dst = ?1 LIMIT 4"));
  TRY(q.bind_all(row.node_id));
  ordered_json premises = ordered_json::array();
  while (TRY(q.step())) premises.push_back(TRY(q.text(0)));

  ordered_json card = ordered_json::object();
  card["node"] = row.node;
  card["due"] = row.due;
  card["last_review"] = row.last_review;
  card["reps"] = row.reps;
  card["lapses"] = row.lapses;
  card["recall"] = number_or_null<ordered_json>(recall);
  card["intervals"] = std::move(intervals);
  card["premises"] = std::move(premises);
  return card;
}

Result<std::optional<ordered_json>> card_for_node(Db& db, std::string_view node_id, int64_t now) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM reviews r JOIN nodes n ON n.id = r.node_id WHERE n.id = ?1", kCardColumns);
  auto q = TRY(db.cached(sql));
  TRY(q.bind_all(node_id));
  if (!TRY(q.step())) return std::optional<ordered_json>();
  CardRow row = TRY(read_card_row(q));
  return std::optional<ordered_json>(TRY(build_card(db, row, now)));
}

Result<json> review_grade(AppState& state, Args& args) {
  std::string node_id = TRY(args.text("nodeId"));
  uint8_t rating = TRY(args.rating("rating"));
  if (rating < 1 || rating > 4) return error("rating must be 1 to 4");

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  return in_transaction(*db, [&]() -> Result<json> {
    auto read = TRY(
        db->cached("SELECT stability, difficulty, last_review FROM reviews WHERE node_id = ?1"));
    TRY(read.bind_all(node_id));
    if (!TRY(read.step())) return Error::not_found("Query returned no rows");
    double stability = TRY(column_real(read, 0));
    double difficulty = TRY(column_real(read, 1));
    int64_t last_review = TRY(column_int(read, 2));
    TRY(read.reset());

    NextReview next = next_review_state(stability, difficulty, last_review, now, rating);
    int64_t due = sat_add(now, sat_mul(next.days, kDayMs));
    TRY(
        db->run("UPDATE reviews SET stability = ?2, difficulty = ?3, due = ?4, last_review = ?5, "
                "reps = reps + 1,\nlapses = lapses + ?6 WHERE node_id = ?1",
                node_id, next.stability, next.difficulty, due, now, int64_t{rating == 1 ? 1 : 0}));
    TRY(db->run("INSERT INTO review_log(node_id, rating, at) VALUES (?1, ?2, ?3)", node_id,
                int64_t{rating}, now));
    return json(due);
  });
}

Result<json> graph_recall(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  auto q = TRY(db->cached("SELECT node_id, stability, last_review FROM reviews"));
  json out = json::array();
  while (TRY(q.step())) {
    std::string id = TRY(q.text(0));
    double stability = TRY(column_real(q, 1));
    int64_t last_review = TRY(column_int(q, 2));
    out.push_back(
        json::array({std::move(id), number_or_null<json>(recall_at(stability, last_review, now))}));
  }
  return out;
}

Result<ordered_json> review_card(AppState& state, Args& args) {
  std::string node_id = TRY(args.text("nodeId"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  auto card = TRY(card_for_node(*db, node_id, now));
  return card ? std::move(*card) : ordered_json(nullptr);
}

Result<ordered_json> reviews_due(AppState& state, Args& args) {
  int64_t until = TRY(args.integer("until"));
  int64_t limit = TRY(args.integer("limit"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  if (limit < 1) limit = 1;
  if (limit > kMaxDueCards) limit = kMaxDueCards;

  static const std::string sql = fmt::format(
      "SELECT {} FROM reviews r JOIN nodes n ON n.id = r.node_id WHERE r.due <= ?1 ORDER BY "
      "r.due LIMIT ?2",
      kCardColumns);
  auto q = TRY(db->cached(sql));
  TRY(q.bind_all(until, limit));
  std::vector<CardRow> rows;
  while (TRY(q.step())) rows.push_back(TRY(read_card_row(q)));
  TRY(q.reset());

  ordered_json out = ordered_json::array();
  for (const auto& row : rows) out.push_back(TRY(build_card(*db, row, now)));
  return out;
}

Result<ordered_json> review_stats(AppState& state, Args& args) {
  int64_t until = TRY(args.integer("until"));
  int64_t day_start = TRY(args.integer("dayStart"));
  auto db = TRY(lock_db(state));
  ordered_json out = ordered_json::object();
  out["due"] = TRY(db->scalar_int("SELECT COUNT(*) FROM reviews WHERE due <= ?1", until));
  out["done_today"] =
      TRY(db->scalar_int("SELECT COUNT(*) FROM review_log WHERE at >= ?1", day_start));
  out["total"] = TRY(db->scalar_int("SELECT COUNT(*) FROM reviews"));
  auto q = TRY(db->cached("SELECT MIN(due) FROM reviews WHERE due > ?1"));
  TRY(q.bind_all(until));
  std::optional<int64_t> next_due;
  if (TRY(q.step())) next_due = q.opt_int64(0);
  out["next_due"] = next_due ? ordered_json(*next_due) : ordered_json(nullptr);
  return out;
}

}  // namespace vardel
