// Sessions: one tutoring conversation per learning goal, listed by last activity, trashed and
// restored, and deleted for good together with what only they taught.
#include "study/sessions.h"

#include "core/app_state.h"
#include "core/schema.h"
#include "platform/os/clock.h"
#include "study/commands.h"

namespace vardel {

namespace sessions {

namespace {

// Columns: id, title, goal, mode, phase, plan, created_at, updated_at, message_count, doc_id,
// subject. The message count is served by messages_by_session.
constexpr const char* kSessionHead =
    "SELECT id, title, goal, mode, phase, plan, created_at, updated_at,\n"
    "    (SELECT COUNT(*) FROM messages m WHERE m.session_id = sessions.id), doc_id, subject "
    "FROM sessions";

Result<std::optional<std::string>> opt_text_column(const Stmt& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(row.text(col)));
}

ordered_json opt_text_json(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The Session record, members in declared order; the plan keeps its keys sorted.
Result<ordered_json> read_session(const Stmt& row) {
  ordered_json s = ordered_json::object();
  s["id"] = TRY(row.text(0));
  s["title"] = TRY(row.text(1));
  s["goal"] = TRY(row.text(2));
  s["mode"] = TRY(row.text(3));
  s["phase"] = TRY(row.text(4));
  s["plan"] = ordered_json(parse_stored_json(TRY(opt_text_column(row, 5))));
  s["created_at"] = row.int64(6);
  s["updated_at"] = row.int64(7);
  s["message_count"] = row.int64(8);
  s["doc_id"] = opt_text_json(TRY(opt_text_column(row, 9)));
  s["subject"] = opt_text_json(TRY(opt_text_column(row, 10)));
  return s;
}

struct SessionPatch {
  std::optional<std::string> title;
  std::optional<std::string> phase;
  json plan;  // null keeps the stored plan
};

Result<SessionPatch> decode_patch(const json& v) {
  // The array form names every member; a shorter or longer one is refused like a record of
  // the wrong length.
  if (v.is_array() && v.size() != 3)
    return errorf("invalid length {}, expected struct SessionPatch with 3 elements", v.size());
  auto r = TRY(RecordReader::open(v, "SessionPatch", {"title", "phase", "plan"}));
  SessionPatch p;
  p.title = TRY(r.opt_text("title"));
  p.phase = TRY(r.opt_text("phase"));
  if (const json* plan = r.find("plan")) p.plan = *plan;
  return p;
}

}  // namespace

json parse_stored_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  json v = parse_json_or_discarded(*text);
  if (v.is_discarded()) return nullptr;
  return v;
}

Result<ordered_json> read_message(const Stmt& row) {
  std::string id = TRY(row.text(0));
  std::string session_id = TRY(row.text(1));
  std::string role = TRY(row.text(2));
  json body = parse_stored_json(TRY(opt_text_column(row, 3)));
  return message_json(std::move(id), std::move(session_id), std::move(role), body, row.int64(4));
}

ordered_json message_json(std::string id, std::string session_id, std::string role,
                          const json& body, int64_t created_at) {
  ordered_json m = ordered_json::object();
  m["id"] = std::move(id);
  m["session_id"] = std::move(session_id);
  m["role"] = std::move(role);
  m["body"] = ordered_json(body);
  m["created_at"] = created_at;
  return m;
}

}  // namespace sessions

Result<ordered_json> session_create(AppState& state, Args& args) {
  std::string title = TRY(args.text("title"));
  std::string goal = TRY(args.text("goal"));
  std::string mode = TRY(args.text("mode"));
  std::optional<std::string> doc_id = TRY(args.opt_text("docId"));
  std::string id = TRY(uuid_v4(*state.services.random));
  std::string phase = mode == "practice" ? "practice" : "probe";

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  TRY(db->run(
      "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at, doc_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8)",
      id, title, goal, mode, phase, now, now, doc_id));
  db.unlock();

  ordered_json s = ordered_json::object();
  s["id"] = id;
  s["title"] = std::move(title);
  s["goal"] = std::move(goal);
  s["mode"] = std::move(mode);
  s["phase"] = std::move(phase);
  s["plan"] = nullptr;
  s["created_at"] = now;
  s["updated_at"] = now;
  s["message_count"] = 0;
  s["doc_id"] = sessions::opt_text_json(doc_id);
  s["subject"] = nullptr;
  return s;
}

Result<ordered_json> sessions_list(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  static const std::string sql =
      std::string(sessions::kSessionHead) + " WHERE deleted_at IS NULL ORDER BY updated_at DESC";
  auto stmt = TRY(db->cached(sql));
  ordered_json out = ordered_json::array();
  while (TRY(stmt.step())) out.push_back(TRY(sessions::read_session(stmt)));
  return out;
}

Result<ordered_json> session_get(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  // No deleted_at condition: a trashed session stays readable by id.
  static const std::string head_sql = std::string(sessions::kSessionHead) + " WHERE id = ?1";
  auto head = TRY(db->cached(head_sql));
  TRY(head.bind_all(id));
  if (!TRY(head.step())) return Error::not_found("session not found");
  ordered_json session = TRY(sessions::read_session(head));

  auto stmt =
      TRY(db->cached("SELECT id, session_id, role, body, created_at FROM messages\n"
                     "WHERE session_id = ?1 ORDER BY created_at ASC"));
  TRY(stmt.bind_all(id));
  ordered_json messages = ordered_json::array();
  while (TRY(stmt.step())) messages.push_back(TRY(sessions::read_message(stmt)));
  ordered_json out = ordered_json::object();
  out["session"] = std::move(session);
  out["messages"] = std::move(messages);
  return out;
}

Result<json> session_update(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  sessions::SessionPatch patch = TRY(args.record("patch", sessions::decode_patch));
  std::optional<std::string> plan;
  if (!patch.plan.is_null()) plan = dump_json(patch.plan);

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  TRY(
      db->run("UPDATE sessions SET\n"
              "    title = COALESCE(?2, title),\n"
              "    phase = COALESCE(?3, phase),\n"
              "    plan  = COALESCE(?4, plan),\n"
              "    updated_at = ?5\n"
              "WHERE id = ?1",
              id, patch.title, patch.phase, plan, now));
  return json(nullptr);
}

Result<json> session_set_subject(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  std::optional<std::string> subject = TRY(args.opt_text("subject"));
  auto db = TRY(lock_db(state));
  TRY(db->run("UPDATE sessions SET subject = ?2 WHERE id = ?1", id, subject));
  return json(nullptr);
}

Result<json> session_trash(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  TRY(db->run("UPDATE sessions SET deleted_at = ?2 WHERE id = ?1", id, now));
  return json(nullptr);
}

Result<json> session_restore(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  TRY(db->run("UPDATE sessions SET deleted_at = NULL WHERE id = ?1", id));
  return json(nullptr);
}

Result<json> session_delete(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  Db& conn = *db;
  TRY(in_transaction(conn, [&]() -> Result<void> {
    // Messages and node_sessions rows go by cascade; review_log and usage rows stay.
    TRY(conn.run("DELETE FROM sessions WHERE id = ?1", id));
    TRY(sweep_orphan_nodes(conn));
    return conn.run("DELETE FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages)");
  }));
  return json(nullptr);
}

}  // namespace vardel
