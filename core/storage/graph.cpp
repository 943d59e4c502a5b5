/*
 * Keeps the graph of ideas and the review state of each: nodes joined by edges, links from nodes
 * to the sessions that teach them, and the rows that drive spaced repetition. An idea is upserted,
 * linked to its session and given an initial review; record_grade then updates that review and
 * appends to review_log. The due queue and the counts read reviews, while the daily activity comes
 * from the log and the user's messages. Row readers go by column position, so they must match
 * their SELECT. Functions with more than one write open no transaction of their own.
 */
#include "core/storage/graph.h"

#include "base/arith.h"
#include "core/scheduler.h"

namespace vardel::store {

namespace {

// A node from five columns starting at `first`: id, label, statement, session_id (text or
// NULL), created_at.
Result<Node> read_node(const Stmt& row, int first) {
  Node n;
  n.id = TRY(row.text(first));
  n.label = TRY(row.text(first + 1));
  n.statement = TRY(row.text(first + 2));
  n.session_id = row.opt_text(first + 3);
  n.created_at = TRY(required_int(row, first + 4));
  return n;
}

// A row of kCardRow or kDueCardRows: the columns of CARD_COLUMNS.
Result<CardRow> read_card_row(const Stmt& row) {
  // read_node takes columns 0 to 4, so the review's columns start at 5. A column put in the middle
  // of CARD_COLUMNS shifts every index after it.
  CardRow c;
  c.node = TRY(read_node(row, 0));
  c.stability = TRY(required_real(row, 5));
  c.difficulty = TRY(required_real(row, 6));
  c.due = TRY(required_int(row, 7));
  c.last_review = TRY(required_int(row, 8));
  c.reps = TRY(required_int(row, 9));
  c.lapses = TRY(required_int(row, 10));
  return c;
}

}  // namespace

// On a conflict only the wording changes; session_id and created_at keep their first values. An
// idea from session A at time 100 that returns from session B at 200 still names A and 100, and
// the link to B has to come from link_node_to_session.
constexpr const char* kUpsertNode =
    "INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(id) DO UPDATE SET label = excluded.label, statement = excluded.statement";

Result<void> upsert_node(Db& db, const Node& n) {
  return db.run(kUpsertNode, n.id, n.label, n.statement, n.session_id, n.created_at);
}

constexpr const char* kLinkNodeToSession =
    "INSERT OR IGNORE INTO node_sessions(node_id, session_id) VALUES (?1, ?2)";

Result<void> link_node_to_session(Db& db, std::string_view node_id, std::string_view session_id) {
  return db.run(kLinkNodeToSession, node_id, session_id);
}

// An edge runs from premise to conclusion: premise_statements looks up `dst` and answers the `src`
// side, so swapped ends would reverse the reasoning.
constexpr const char* kInsertEdge = "INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)";

Result<void> insert_edge(Db& db, const Edge& e) {
  return db.run(kInsertEdge, e.src, e.dst);
}

constexpr const char* kAllNodes = "SELECT id, label, statement, session_id, created_at FROM nodes";

Result<std::vector<Node>> all_nodes(Db& db) {
  return read_rows(db, kAllNodes, [](const Stmt& row) { return read_node(row, 0); });
}

constexpr const char* kAllEdges = "SELECT src, dst FROM edges";

Result<std::vector<Edge>> all_edges(Db& db) {
  return read_rows(db, kAllEdges, [](const Stmt& row) -> Result<Edge> {
    return Edge{TRY(row.text(0)), TRY(row.text(1))};
  });
}

constexpr const char* kIdeaTexts =
    "SELECT id, label, statement FROM nodes ORDER BY created_at DESC";

Result<void> visit_idea_texts(Db& db, const TextRowVisitor& visit) {
  return visit_text_rows(db, kIdeaTexts, visit);
}

constexpr const char* kIdeaLabelAndStatement = "SELECT label, statement FROM nodes WHERE id = ?1";

Result<std::optional<std::pair<std::string, std::string>>> idea_label_and_statement(
    Db& db, std::string_view id) {
  return read_row(db, kIdeaLabelAndStatement, text_pair, id);
}

// A session with deleted_at set is hidden here, but its link remains. sweep_orphan_nodes looks at
// links alone, so an idea taught only by such a session is kept although this list is empty.
constexpr const char* kSessionsTeaching =
    "SELECT s.id, s.title, s.goal FROM node_sessions ns JOIN sessions s ON s.id = ns.session_id\n"
    "WHERE ns.node_id = ?1 AND s.deleted_at IS NULL ORDER BY s.updated_at DESC";

Result<std::vector<SessionRef>> sessions_teaching(Db& db, std::string_view node_id) {
  return read_rows(
      db, kSessionsTeaching,
      [](const Stmt& row) -> Result<SessionRef> {
        return SessionRef{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2))};
      },
      node_id);
}

// A batch: the temporary table holds the ideas to go while their edges are deleted.
constexpr const char* kSweepOrphanNodes =
    "CREATE TEMP TABLE IF NOT EXISTS gone(id TEXT PRIMARY KEY);"
    "DELETE FROM gone;"
    "INSERT INTO gone SELECT id FROM nodes WHERE id NOT IN (SELECT node_id FROM node_sessions);"
    "DELETE FROM edges WHERE src IN (SELECT id FROM gone) OR dst IN (SELECT id FROM gone);"
    "DELETE FROM nodes WHERE id IN (SELECT id FROM gone);"
    "DELETE FROM gone;";

// The set is fixed in `gone` first, so both deletes work on the same ideas. With A linked, B
// unlinked and an edge from A to B, the edge and B go and A stays. The temporary table lives as
// long as the connection, which is why it is emptied before use as well as after.
Result<void> sweep_orphan_nodes(Db& db) {
  return db.exec(kSweepOrphanNodes);
}

constexpr const char* kLinkNodesToTheirSessions =
    "INSERT OR IGNORE INTO node_sessions(node_id, session_id) "
    "SELECT id, session_id FROM nodes WHERE session_id IN (SELECT id FROM sessions)";

// Has to run before the first sweep: ideas known only by their session_id column have no link yet
// and would be swept away. Ideas whose session no longer exists, or is NULL, get no link here and
// fall to that sweep. Repeating the step after an interrupted start does no harm, since existing
// links are ignored.
Result<void> link_nodes_to_their_sessions(Db& db) {
  return db.run(kLinkNodesToTheirSessions);
}

constexpr const char* kInsertInitialReview =
    "INSERT OR IGNORE INTO reviews(node_id, stability, difficulty, due, last_review) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

// An idea that already has a review keeps its progress, because the insert is then ignored. The
// creation time also serves as last_review, as an ungraded idea has no review to count from; reps
// and lapses are left to the table's defaults.
Result<void> insert_initial_review(Db& db, std::string_view node_id, int64_t created_at) {
  return db.run(kInsertInitialReview, node_id, kInitialStability, kInitialDifficulty,
                sat_add(created_at, kInitialReviewDelayMs), created_at);
}

constexpr const char* kNodesWithoutReview =
    "SELECT id, created_at FROM nodes WHERE id NOT IN (SELECT node_id FROM reviews)";

// The list is complete before the caller starts inserting, so the query never reads `reviews`
// while it is being filled.
Result<std::vector<std::pair<std::string, int64_t>>> nodes_without_review(Db& db) {
  return read_rows(db, kNodesWithoutReview,
                   [](const Stmt& row) -> Result<std::pair<std::string, int64_t>> {
                     return std::pair(TRY(row.text(0)), row.int64(1));
                   });
}

constexpr const char* kMemoryState =
    "SELECT stability, difficulty, last_review FROM reviews WHERE node_id = ?1";

Result<std::optional<MemoryState>> memory_state(Db& db, std::string_view node_id) {
  return read_row(
      db, kMemoryState,
      [](const Stmt& row) -> Result<MemoryState> {
        return MemoryState{TRY(required_real(row, 0)), TRY(required_real(row, 1)),
                           TRY(required_int(row, 2))};
      },
      node_id);
}

// The counters are raised inside the statement, from the stored values. With reps 4 and lapses 1,
// a grade of 1 gives 5 and 2, and any other grade gives 5 and 1.
constexpr const char* kUpdateReview =
    "UPDATE reviews SET stability = ?2, difficulty = ?3, due = ?4, last_review = ?5, "
    "reps = reps + 1,\nlapses = lapses + ?6 WHERE node_id = ?1";
constexpr const char* kLogReview =
    "INSERT INTO review_log(node_id, rating, at) VALUES (?1, ?2, ?3)";

// Expects the idea to have a review row already, since the update creates none. The caller holds
// the transaction, so that the new state and its log entry are kept or dropped together.
Result<void> record_grade(Db& db, std::string_view node_id, const GradedReview& g) {
  // A grade of 1 (forgotten) counts as a lapse.
  TRY(db.run(kUpdateReview, node_id, g.stability, g.difficulty, g.due, g.at,
             int64_t{g.rating == 1 ? 1 : 0}));
  return db.run(kLogReview, node_id, g.rating, g.at);
}

constexpr const char* kAllMemory = "SELECT node_id, stability, last_review FROM reviews";

Result<std::vector<NodeMemory>> all_memory(Db& db) {
  return read_rows(db, kAllMemory, [](const Stmt& row) -> Result<NodeMemory> {
    return NodeMemory{TRY(row.text(0)), TRY(required_real(row, 1)), TRY(required_int(row, 2))};
  });
}

// The columns read_card_row reads, and where they come from.
#define CARD_COLUMNS                                                                            \
  "SELECT n.id, n.label, n.statement, n.session_id, n.created_at, r.stability, r.difficulty,\n" \
  "    r.due, r.last_review, r.reps, r.lapses\n"                                                \
  "FROM reviews r JOIN nodes n ON n.id = r.node_id "

constexpr const char* kCardRow = CARD_COLUMNS "WHERE n.id = ?1";

// The join starts from reviews, so an idea without a review row has no card.
Result<std::optional<CardRow>> card_row(Db& db, std::string_view node_id) {
  return read_row(db, kCardRow, read_card_row, node_id);
}

// Longest overdue first, so the limit cuts off the cards that fell due last. With due times 100,
// 300 and 200, `until` 250 and a limit of 1, the card due at 100 is answered.
constexpr const char* kDueCardRows = CARD_COLUMNS "WHERE r.due <= ?1 ORDER BY r.due LIMIT ?2";

#undef CARD_COLUMNS

Result<std::vector<CardRow>> due_card_rows(Db& db, int64_t until, int64_t limit) {
  return read_rows(db, kDueCardRows, read_card_row, until, limit);
}

// No order is given, so when an idea has more than four premises it is not fixed which four come
// back.
constexpr const char* kPremiseStatements =
    "SELECT n.statement FROM edges e JOIN nodes n ON n.id = e.src WHERE e.dst = ?1 LIMIT 4";

Result<std::vector<std::string>> premise_statements(Db& db, std::string_view node_id) {
  return read_rows(db, kPremiseStatements, first_text, node_id);
}

constexpr const char* kCountDue = "SELECT COUNT(*) FROM reviews WHERE due <= ?1";
// Counts log entries rather than ideas: one idea graded twice since the start of the day adds two.
constexpr const char* kCountGradedSince = "SELECT COUNT(*) FROM review_log WHERE at >= ?1";
constexpr const char* kCountReviews = "SELECT COUNT(*) FROM reviews";
// Strictly later, where kCountDue includes `until` itself, so a review due at exactly that time
// counts as due and is not also announced as the next.
constexpr const char* kNextDueAfter = "SELECT MIN(due) FROM reviews WHERE due > ?1";

Result<ReviewCounts> review_counts(Db& db, int64_t until, int64_t day_start) {
  ReviewCounts c;
  c.due = TRY(db.scalar_int(kCountDue, until));
  c.done_today = TRY(db.scalar_int(kCountGradedSince, day_start));
  c.total = TRY(db.scalar_int(kCountReviews));
  // MIN answers one row, NULL when no review is due later.
  auto next_due = TRY(read_row(
      db, kNextDueAfter,
      [](const Stmt& row) -> Result<std::optional<int64_t>> { return row.opt_int64(0); }, until));
  // The outer optional tells whether a row came, the inner one whether it held a time.
  if (next_due) c.next_due = *next_due;
  return c;
}

// Each review adds (1, 0) and each visible user message (0, 1), so the sums are the two counts of
// a day; a day with neither has no row. json_extract fails on malformed JSON, hence the CASE,
// which yields NULL for such a body. NULL IS NOT 1 holds, so messages with a damaged body or no
// `hidden` member are counted, and only those with a true one are left out.
constexpr const char* kActivityDays =
    "SELECT day, SUM(r), SUM(m) FROM (\n"
    "SELECT date(at / 1000 - ?1 * 60, 'unixepoch') AS day, 1 AS r, 0 AS m FROM review_log\n"
    "UNION ALL\n"
    "SELECT date(created_at / 1000 - ?1 * 60, 'unixepoch'), 0, 1 FROM messages\n"
    "WHERE role = 'user'\n"
    "  AND CASE WHEN json_valid(body) THEN json_extract(body, '$.hidden') END IS NOT 1\n"
    ") GROUP BY day ORDER BY day";

// `offset_min` is subtracted from UTC, so zones east of it are negative. At -120, a review at
// 84,600,000 ms (23:30 on 1 January 1970) becomes 91,800 s and falls on 2 January. The one offset
// applies to every row, whatever the clock was set to at that time of year.
Result<std::vector<ActivityDay>> activity_days(Db& db, int64_t offset_min) {
  return read_rows(
      db, kActivityDays,
      [](const Stmt& row) -> Result<ActivityDay> {
        return ActivityDay{TRY(row.text(0)), TRY(required_int(row, 1)), TRY(required_int(row, 2))};
      },
      offset_min);
}

}  // namespace vardel::store
