// Messages: the turns of a session, written only by the interface, with their search rows.
#include "core/app_state.h"
#include "core/kv.h"
#include "platform/os/clock.h"
#include "study/commands.h"
#include "study/sessions.h"

namespace vardel {

Result<ordered_json> message_add(AppState& state, Args& args) {
  std::string session_id = TRY(args.text("sessionId"));
  std::string role = TRY(args.text("role"));
  json body = TRY(args.value("body"));
  std::string id = TRY(uuid_v4(*state.services.random));
  std::string body_text = dump_json(body);

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  Db& conn = *db;
  // The message, its session's new place in the list and its search row stand or fall
  // together: an error never leaves a stored message the interface was told had failed.
  TRY(in_transaction(conn, [&]() -> Result<void> {
    TRY(conn.run(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, session_id, role, body_text, now));
    TRY(conn.run("UPDATE sessions SET updated_at = ?2 WHERE id = ?1", session_id, now));
    return index_message_text(conn, id, role, body);
  }));
  db.unlock();
  return sessions::message_json(std::move(id), std::move(session_id), std::move(role), body, now);
}

Result<json> message_update(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  json body = TRY(args.value("body"));
  std::string body_text = dump_json(body);

  auto db = TRY(lock_db(state));
  Db& conn = *db;
  // Body and search row change together, so search never finds text the message lost.
  TRY(in_transaction(conn, [&]() -> Result<void> {
    TRY(conn.run("UPDATE messages SET body = ?2 WHERE id = ?1", id, body_text));
    std::string role;
    {
      auto stmt = TRY(conn.cached("SELECT role FROM messages WHERE id = ?1"));
      TRY(stmt.bind_all(id));
      if (!TRY(stmt.step())) return ok();  // no such message: nothing changed
      role = TRY(stmt.text(0));
    }
    return index_message_text(conn, id, role, body);
  }));
  return json(nullptr);
}

}  // namespace vardel
