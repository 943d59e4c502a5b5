/*
 * Keeps the sessions table through a session's life: inserted, updated, put in the trash by
 * setting deleted_at, restored by clearing it, or deleted for good. The trash hides a row from the
 * two listing queries, while lookups by id still find it. Deleting for good also sweeps the ideas
 * and search rows that nothing refers to any more, in the same transaction as the delete.
 */
#include "core/storage/sessions.h"

#include "core/storage/graph.h"
#include "core/storage/messages.h"

namespace vardel::store {

namespace {

// A row of kLiveSessions or kSessionById, which select the same columns.
Result<Session> read_session(const Stmt& row) {
  // Columns are read by position, so a change to one SELECT's column list must be made at the same
  // place in the other and here. Column 8 is the counting subquery, not a stored column.
  Session s;
  s.id = TRY(row.text(0));
  s.title = TRY(row.text(1));
  s.goal = TRY(row.text(2));
  s.mode = TRY(row.text(3));
  s.phase = TRY(row.text(4));
  s.plan = stored_json(TRY(nullable_text(row, 5)));
  s.created_at = row.int64(6);
  s.updated_at = row.int64(7);
  s.message_count = row.int64(8);
  s.doc_id = TRY(nullable_text(row, 9));
  s.subject = TRY(nullable_text(row, 10));
  return s;
}

// What goes with sessions deleted for good: the search rows of their messages (the messages
// and node_sessions rows went by cascade) and the ideas no session teaches any more.
Result<void> forget_deleted_sessions(Db& db) {
  // Must follow the DELETE on sessions: both sweeps pick rows by what no longer exists, so run
  // earlier they would miss everything these sessions leave behind.
  TRY(sweep_orphan_nodes(db));
  return drop_orphan_message_index_rows(db);
}

}  // namespace

// The plan starts as NULL whatever s.plan holds, and update_session fills it later. The subject is
// not written either; set_session_subject does that.
constexpr const char* kInsertSession =
    "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at, doc_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8)";

Result<void> insert_session(Db& db, const Session& s) {
  return db.run(kInsertSession, s.id, s.title, s.goal, s.mode, s.phase, s.created_at, s.updated_at,
                s.doc_id);
}

// The message count is served by the index messages_by_session.
constexpr const char* kLiveSessions =
    "SELECT id, title, goal, mode, phase, plan, created_at, updated_at,\n"
    "    (SELECT COUNT(*) FROM messages m WHERE m.session_id = sessions.id), doc_id, subject\n"
    "FROM sessions WHERE deleted_at IS NULL ORDER BY updated_at DESC";

Result<std::vector<Session>> live_sessions(Db& db) {
  return read_rows(db, kLiveSessions, read_session);
}

// There is no test on deleted_at, so a session in the trash is found too.
constexpr const char* kSessionById =
    "SELECT id, title, goal, mode, phase, plan, created_at, updated_at,\n"
    "    (SELECT COUNT(*) FROM messages m WHERE m.session_id = sessions.id), doc_id, subject\n"
    "FROM sessions WHERE id = ?1";

Result<std::optional<Session>> find_session(Db& db, std::string_view id) {
  return read_row(db, kSessionById, read_session, id);
}

// A NULL parameter keeps the stored value: with only a phase given, title and plan stay and phase
// and updated_at change. No field can therefore be set back to NULL here, but an empty text is not
// NULL and does overwrite.
constexpr const char* kUpdateSession =
    "UPDATE sessions SET\n"
    "    title = COALESCE(?2, title),\n"
    "    phase = COALESCE(?3, phase),\n"
    "    plan  = COALESCE(?4, plan),\n"
    "    updated_at = ?5\n"
    "WHERE id = ?1";

Result<void> update_session(Db& db, std::string_view id, const std::optional<std::string>& title,
                            const std::optional<std::string>& phase,
                            const std::optional<std::string>& plan_text, int64_t now) {
  return db.run(kUpdateSession, id, title, phase, plan_text, now);
}

constexpr const char* kTouchSession = "UPDATE sessions SET updated_at = ?2 WHERE id = ?1";

Result<void> touch_session(Db& db, std::string_view id, int64_t now) {
  return db.run(kTouchSession, id, now);
}

// Without COALESCE, unlike kUpdateSession, so none clears the subject. updated_at stays, and the
// session keeps its place in the list.
constexpr const char* kSetSubject = "UPDATE sessions SET subject = ?2 WHERE id = ?1";

Result<void> set_session_subject(Db& db, std::string_view id,
                                 const std::optional<std::string>& subject) {
  return db.run(kSetSubject, id, subject);
}

// updated_at is left alone here and on restore, so a restored session returns to the place its
// last activity gave it.
constexpr const char* kTrashSession = "UPDATE sessions SET deleted_at = ?2 WHERE id = ?1";

Result<void> trash_session(Db& db, std::string_view id, int64_t now) {
  return db.run(kTrashSession, id, now);
}

constexpr const char* kRestoreSession = "UPDATE sessions SET deleted_at = NULL WHERE id = ?1";

Result<void> restore_session(Db& db, std::string_view id) {
  return db.run(kRestoreSession, id);
}

constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE id = ?1";

Result<void> delete_session(Db& db, std::string_view id) {
  return in_transaction(db, [&]() -> Result<void> {
    TRY(db.run(kDeleteSession, id));
    return forget_deleted_sessions(db);
  });
}

constexpr const char* kDeleteTrashed = "DELETE FROM sessions WHERE deleted_at IS NOT NULL";

Result<void> empty_trash(Db& db) {
  return in_transaction(db, [&]() -> Result<void> {
    TRY(db.run(kDeleteTrashed));
    // Counts the rows of the DELETE just run, so no other statement may come between. When the
    // trash was empty it is 0, and the sweeps over the whole search index and graph are skipped.
    if (db.changes() == 0) return ok();
    return forget_deleted_sessions(db);
  });
}

// The column order is the visitor's argument order: id, title, goal.
constexpr const char* kLiveSessionTexts =
    "SELECT id, title, goal FROM sessions WHERE deleted_at IS NULL ORDER BY updated_at DESC";

Result<void> visit_live_session_texts(Db& db, const TextRowVisitor& visit) {
  return visit_text_rows(db, kLiveSessionTexts, visit);
}

constexpr const char* kSessionTitleAndGoal = "SELECT title, goal FROM sessions WHERE id = ?1";

Result<std::optional<std::pair<std::string, std::string>>> session_title_and_goal(
    Db& db, std::string_view id) {
  return read_row(db, kSessionTitleAndGoal, text_pair, id);
}

}  // namespace vardel::store
