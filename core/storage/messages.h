#pragma once
// The messages table and its search index (msg_fts): the turns of a session.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/db.h"

namespace vardel::store {

struct Message {
  std::string id;
  std::string session_id;
  std::string role;
  json body;  // null when the stored text is missing or not JSON
  int64_t created_at = 0;
};

// The SessionMessage record, members in declared order; the body keeps its keys sorted.
RECORD_JSON(Message, id, session_id, role, body, created_at)

// The message row alone; its search row is index_message's.
Result<void> insert_message(Db& db, const Message& m, std::string_view body_text);

// A session's messages, oldest first.
Result<std::vector<Message>> session_messages(Db& db, std::string_view session_id);

// Replaces the body; the role of the message, or none when there is no such message.
Result<std::optional<std::string>> set_message_body(Db& db, std::string_view id,
                                                    std::string_view body_text);

// Every stored message, for rebuilding the search index.
Result<std::vector<Message>> all_messages(Db& db);

// The searchable text of a message body ("" when the message has none).
std::string message_index_text(std::string_view role, const json& body);

// How much of a message's searchable text is indexed: far more than any tutor reply or
// learner message holds, little enough that a search finding the row stays within a few
// milliseconds however many matches it holds.
inline constexpr size_t kMaxIndexedMessageBytes = 1 << 20;

// Adds the row in msg_fts of a message that has none (a new one) from its role and body: the
// first kMaxIndexedMessageBytes of its searchable text. The row's key in msg_fts_keys (its
// rowid, or NULL for a message without searchable text) is written with it; the caller holds
// a transaction around both.
Result<void> index_new_message(Db& db, std::string_view msg_id, std::string_view role,
                               const json& body);

// Replaces the message's row in msg_fts, found by its key; a row that already holds the text
// the body gives stays as it is. A message without a key (or with a wrong one, left by a
// version of the program that did not keep them) has its rows looked for in the whole index.
// Inside the caller's transaction.
Result<void> index_message(Db& db, std::string_view msg_id, std::string_view role,
                           const json& body);

// Empties msg_fts and its keys, before the index is rebuilt from every message.
Result<void> clear_message_index(Db& db);

// Removes the search rows and keys whose message is gone.
Result<void> drop_orphan_message_index_rows(Db& db);

// Keys every row of msg_fts again when rows were added without a key (a file written by a
// version of the program that did not keep them): the rows themselves stay as they are.
// Answers at once when the newest row is keyed.
Result<void> key_message_index(Db& db);

// A message the global search found, with a snippet whose matches sit between the control
// characters 2 and 3.
struct MessageHit {
  std::string id;
  std::string session_id;
  std::string session_title;
  std::string role;
  std::string snippet;
};

RECORD_JSON(MessageHit, id, session_id, session_title, role, snippet)

// The six best messages for a full-text query, outside trashed sessions.
Result<std::vector<MessageHit>> matching_messages(Db& db, std::string_view query);

// The first tutor message of a session teaching the idea that names the idea in a learned
// block, as (session id, message id).
Result<std::optional<std::pair<std::string, std::string>>> first_teaching_message(
    Db& db, std::string_view node_id);

}  // namespace vardel::store
