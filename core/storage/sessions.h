#pragma once
// The sessions table: one tutoring conversation per learning goal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/db.h"
#include "core/storage/rows.h"

namespace vardel::store {

struct Session {
  std::string id;
  std::string title;
  std::string goal;
  std::string mode;
  std::string phase;
  json plan;  // null until the tutor plans
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t message_count = 0;
  std::optional<std::string> doc_id;
  std::optional<std::string> subject;
};

// The Session record, members in declared order; the plan keeps its keys sorted.
RECORD_JSON(Session, id, title, goal, mode, phase, plan, created_at, updated_at, message_count,
            doc_id, subject)

// A new session (its plan, subject and messages come later).
Result<void> insert_session(Db& db, const Session& s);

// The sessions not in the trash, latest activity first.
Result<std::vector<Session>> live_sessions(Db& db);

// A session by id, trashed ones included.
Result<std::optional<Session>> find_session(Db& db, std::string_view id);

// Sets what is given (a plan as its JSON text) and marks the session active at `now`.
Result<void> update_session(Db& db, std::string_view id, const std::optional<std::string>& title,
                            const std::optional<std::string>& phase,
                            const std::optional<std::string>& plan_text, int64_t now);

// Marks the session active at `now`: it moves to the top of the list.
Result<void> touch_session(Db& db, std::string_view id, int64_t now);

Result<void> set_session_subject(Db& db, std::string_view id,
                                 const std::optional<std::string>& subject);
Result<void> trash_session(Db& db, std::string_view id, int64_t now);
Result<void> restore_session(Db& db, std::string_view id);

// Deletes a session for good with its messages, their search rows and the ideas only it
// taught, in one transaction. Review history and usage rows stay.
Result<void> delete_session(Db& db, std::string_view id);

// Deletes every trashed session for good, as delete_session does, in one transaction.
Result<void> empty_trash(Db& db);

// The id, title and goal of each session not in the trash, latest activity first.
Result<void> visit_live_session_texts(Db& db, const TextRowVisitor& visit);

// A session's title and goal; none when there is no such session.
Result<std::optional<std::pair<std::string, std::string>>> session_title_and_goal(
    Db& db, std::string_view id);

}  // namespace vardel::store
