#pragma once
// The kv table: settings, flags and the account, one text per key.
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"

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

}  // namespace vardel
