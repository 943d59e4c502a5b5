#pragma once
// Session rows as the interface reads them, shared by the session and message commands.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "core/json.h"

namespace vardel::sessions {

// A stored JSON text as a value; null when the column is NULL or its text is not JSON, so a
// damaged row still lists.
json parse_stored_json(const std::optional<std::string>& text);

// A `messages` row read from columns id, session_id, role, body, created_at.
Result<ordered_json> read_message(const Stmt& row);

// The SessionMessage record, members in declared order; the body keeps its keys sorted.
ordered_json message_json(std::string id, std::string session_id, std::string role,
                          const json& body, int64_t created_at);

}  // namespace vardel::sessions
