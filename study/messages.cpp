// Messages: the turns of a session, written only by the interface, with their search rows.
#include "core/storage/messages.h"
#include "core/app_state.h"
#include "core/services.h"
#include "core/storage/sessions.h"
#include "study/commands.h"

namespace vardel {

Result<ordered_json> message_add(AppState& state, Args& args) {
  store::Message m;
  m.session_id = TRY(args.text("sessionId"));
  m.role = TRY(args.text("role"));
  m.body = TRY(args.value("body"));
  m.id = TRY(uuid_v4(*state.services.random));
  std::string body_text = dump_json(m.body);

  auto db = TRY(lock_db(state));
  m.created_at = state.services.clock->now_ms();
  Db& conn = *db;
  // The message, its session's new place in the list and its search row stand or fall
  // together: an error never leaves a stored message the interface was told had failed.
  TRY(in_transaction(conn, [&]() -> Result<void> {
    TRY(store::insert_message(conn, m, body_text));
    TRY(store::touch_session(conn, m.session_id, m.created_at));
    return store::index_new_message(conn, m.id, m.role, m.body);
  }));
  db.unlock();
  return ordered_json(std::move(m));
}

Result<json> message_update(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  json body = TRY(args.value("body"));
  std::string body_text = dump_json(body);

  auto db = TRY(lock_db(state));
  Db& conn = *db;
  // Body and search row change together, so search never finds text the message lost.
  TRY(in_transaction(conn, [&]() -> Result<void> {
    auto role = TRY(store::set_message_body(conn, id, body_text));
    if (!role) return ok();  // no such message: nothing changed
    return store::index_message(conn, id, *role, body);
  }));
  return json(nullptr);
}

}  // namespace vardel
