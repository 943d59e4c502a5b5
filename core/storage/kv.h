#pragma once
// The key-value store (table kv) and the message search index (table msg_fts).
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/json.h"

namespace vardel {

class SecretStore;

inline constexpr std::string_view kAccountToken = "account.token";

// Keys whose values are secrets: kept in the credential store, their kv row left empty.
bool is_secret_key(std::string_view key);

// The value under `key`; none when no row exists. For a secret key: the credential entry,
// else a non-empty value an earlier version left in the row.
Result<std::optional<std::string>> kv_get(Db& db, SecretStore& secrets, std::string_view key);
// Inserts or overwrites `key`. A secret key's value goes to the credential store (an empty
// value removes the entry) and its row holds the empty text.
Result<void> kv_set(Db& db, SecretStore& secrets, std::string_view key, std::string_view value);

// Plain rows only (no secret handling): for the setup step's flags and the like.
Result<std::optional<std::string>> kv_get_row(Db& db, std::string_view key);
Result<void> kv_set_row(Db& db, std::string_view key, std::string_view value);

// The searchable text of a message body ("" when the message has none).
std::string message_index_text(std::string_view role, const json& body);
// How much of a message's searchable text is indexed: far more than any tutor reply or
// learner message holds, little enough that a search finding the row stays within a few
// milliseconds however many matches it holds.
inline constexpr size_t kMaxIndexedMessageBytes = 1 << 20;
// Replaces the message's row in msg_fts from its role and body (the first
// kMaxIndexedMessageBytes of its searchable text).
Result<void> index_message_text(Db& db, std::string_view msg_id, std::string_view role,
                                const json& body);

}  // namespace vardel
