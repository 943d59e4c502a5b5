// Sessions: one tutoring conversation per learning goal, listed by last activity, trashed and
// restored, and deleted for good together with what only they taught.
#include "core/storage/sessions.h"
#include "core/app_state.h"
#include "core/services.h"
#include "core/storage/messages.h"
#include "study/commands.h"

namespace vardel {

namespace {

// Title and phase tell absent from present by the optional. Plan has no such layer: a default json
// is null, so a patch without a plan and one with an explicit null read the same, and neither can
// blank a stored plan.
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
  // When the member is absent, the plan keeps its default null.
  if (const json* plan = r.find("plan")) p.plan = *plan;
  return p;
}

}  // namespace

Result<ordered_json> session_create(AppState& state, Args& args) {
  store::Session s;
  s.title = TRY(args.text("title"));
  s.goal = TRY(args.text("goal"));
  s.mode = TRY(args.text("mode"));
  s.doc_id = TRY(args.opt_text("docId"));
  // Drawn before the lock is taken, so a failing random source returns without touching the
  // database.
  s.id = TRY(uuid_v4(*state.services.random));
  // Only the exact text "practice" starts in the practice phase; every other mode starts in
  // "probe".
  s.phase = s.mode == "practice" ? "practice" : "probe";

  auto db = TRY(lock_db(state));
  // One clock reading serves both stamps, so a new session has equal creation and update times.
  s.created_at = s.updated_at = state.services.clock->now_ms();
  TRY(store::insert_session(*db, s));
  // The row is written; turning the record into JSON needs no lock.
  db.unlock();
  return ordered_json(std::move(s));
}

Result<ordered_json> sessions_list(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  return records_json(TRY(store::live_sessions(*db)));
}

Result<ordered_json> session_get(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  // A trashed session stays readable by id.
  auto session = TRY(store::find_session(*db, id));
  if (!session) return Error::not_found("session not found");
  ordered_json out = ordered_json::object();
  out["session"] = std::move(*session);
  // Read under the same lock as the session, so no other holder of that lock can change either
  // between the two reads.
  out["messages"] = records_json(TRY(store::session_messages(*db, id)));
  return out;
}

Result<json> session_update(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  SessionPatch patch = TRY(args.record("patch", decode_patch));
  std::optional<std::string> plan;
  // The plan goes to storage as JSON text. A patch of {"title":"x"} leaves both phase and plan
  // empty here.
  if (!patch.plan.is_null()) plan = dump_json(patch.plan);

  auto db = TRY(lock_db(state));
  // The time is read with the lock already held, so waiting for it does not make the stamp stale.
  TRY(store::update_session(*db, id, patch.title, patch.phase, plan,
                            state.services.clock->now_ms()));
  return json(nullptr);
}

Result<json> session_set_subject(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  // An absent subject is passed on as an empty optional, not refused.
  std::optional<std::string> subject = TRY(args.opt_text("subject"));
  auto db = TRY(lock_db(state));
  // No time is passed, unlike in session_update and session_trash.
  TRY(store::set_session_subject(*db, id, subject));
  return json(nullptr);
}

Result<json> session_trash(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  TRY(store::trash_session(*db, id, state.services.clock->now_ms()));
  return json(nullptr);
}

Result<json> session_restore(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  TRY(store::restore_session(*db, id));
  return json(nullptr);
}

Result<json> session_delete(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  TRY(store::delete_session(*db, id));
  return json(nullptr);
}

}  // namespace vardel
