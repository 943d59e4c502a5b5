#pragma once
// The knowledge graph and its reviews: ideas (nodes), what rests on what (edges), the sessions
// that taught each idea (node_sessions), each idea's review state (reviews) and the grades
// given (review_log).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/db.h"
#include "core/storage/rows.h"

namespace vardel::store {

struct Node {
  std::string id;
  std::string label;
  std::string statement;
  std::optional<std::string> session_id;  // the session that first taught it
  int64_t created_at = 0;
};

// The Node record, members in declared order.
RECORD_JSON(Node, id, label, statement, session_id, created_at)

struct Edge {
  std::string src;  // the premise
  std::string dst;  // the idea that rests on it
};

RECORD_JSON(Edge, src, dst)

// Inserts the idea, or gives a known one its new label and statement (its session and
// creation time stay).
Result<void> upsert_node(Db& db, const Node& n);
Result<void> link_node_to_session(Db& db, std::string_view node_id, std::string_view session_id);
// An edge already stored is left as it is.
Result<void> insert_edge(Db& db, const Edge& e);

Result<std::vector<Node>> all_nodes(Db& db);
Result<std::vector<Edge>> all_edges(Db& db);

// The id, label and statement of every idea, newest first.
Result<void> visit_idea_texts(Db& db, const TextRowVisitor& visit);

// An idea's label and statement; none when there is no such idea.
Result<std::optional<std::pair<std::string, std::string>>> idea_label_and_statement(
    Db& db, std::string_view id);

// A session that taught an idea, as the idea's detail lists it.
struct SessionRef {
  std::string id;
  std::string title;
  std::string goal;
};

RECORD_JSON(SessionRef, id, title, goal)

// The sessions not in the trash that taught the idea, latest activity first.
Result<std::vector<SessionRef>> sessions_teaching(Db& db, std::string_view node_id);

// Deletes the ideas that no session teaches any more, with their edges (reviews and
// node_sessions rows go by cascade; the review log stays).
Result<void> sweep_orphan_nodes(Db& db);

// Ideas stored before node_sessions existed: each is linked to the session named on it when
// that session is still there.
Result<void> link_nodes_to_their_sessions(Db& db);

// The first review state of a node (kInitialStability and its company in core/scheduler.h);
// a node that has one keeps it.
Result<void> insert_initial_review(Db& db, std::string_view node_id, int64_t created_at);

// The ideas without a review state, as (id, created_at).
Result<std::vector<std::pair<std::string, int64_t>>> nodes_without_review(Db& db);

// What grading an idea starts from.
struct MemoryState {
  double stability = 0;
  double difficulty = 0;
  int64_t last_review = 0;
};

Result<std::optional<MemoryState>> memory_state(Db& db, std::string_view node_id);

// The review state after a grade, written together with the grade's log row.
struct GradedReview {
  double stability = 0;
  double difficulty = 0;
  int64_t due = 0;
  int64_t at = 0;
  int64_t rating = 0;
};

Result<void> record_grade(Db& db, std::string_view node_id, const GradedReview& g);

// Each idea's stability and last review, as (node id, stability, last review).
struct NodeMemory {
  std::string node_id;
  double stability = 0;
  int64_t last_review = 0;
};

Result<std::vector<NodeMemory>> all_memory(Db& db);

// An idea with its review counters: what a review card is made from.
struct CardRow {
  Node node;
  double stability = 0;
  double difficulty = 0;
  int64_t due = 0;
  int64_t last_review = 0;
  int64_t reps = 0;
  int64_t lapses = 0;
};

// The card row of an idea; none when the idea or its review state is missing.
Result<std::optional<CardRow>> card_row(Db& db, std::string_view node_id);

// The card rows due by `until`, soonest first, at most `limit`.
Result<std::vector<CardRow>> due_card_rows(Db& db, int64_t until, int64_t limit);

// The statements of up to four ideas the idea rests on.
Result<std::vector<std::string>> premise_statements(Db& db, std::string_view node_id);

struct ReviewCounts {
  int64_t due = 0;                  // due by `until`
  int64_t done_today = 0;           // grades given since the day's start
  int64_t total = 0;                // ideas with a review state
  std::optional<int64_t> next_due;  // the first due time after `until`
};

RECORD_JSON(ReviewCounts, due, done_today, total, next_due)

Result<ReviewCounts> review_counts(Db& db, int64_t until, int64_t day_start);

// Reviews given and learner messages written on one local calendar day ("y-m-d").
struct ActivityDay {
  std::string day;
  int64_t reviews = 0;
  int64_t messages = 0;
};

RECORD_JSON(ActivityDay, day, reviews, messages)

// Every day with activity, in ascending order, at `offset_min` minutes from UTC. Hidden
// learner messages do not count.
Result<std::vector<ActivityDay>> activity_days(Db& db, int64_t offset_min);

}  // namespace vardel::store
