/*
 * Stores and reads one text per key, sending the values of secret keys to the credential store and
 * all others to the kv table. kv_get and kv_set both choose by is_secret_key and use the plain row
 * functions for the table half.
 */
#include "core/storage/kv.h"

#include "core/services.h"

namespace vardel {

bool is_secret_key(std::string_view key) {
  return key == kAccountToken;
}

constexpr const char* kGetRow = "SELECT value FROM kv WHERE key = ?1";

Result<std::optional<std::string>> kv_get_row(Db& db, std::string_view key) {
  auto s = TRY(db.cached(kGetRow));
  TRY(s.bind(1, key));
  if (!TRY(s.step())) return std::optional<std::string>();
  return std::optional<std::string>(TRY(s.text(0)));
}

constexpr const char* kSetRow =
    "INSERT INTO kv(key, value) VALUES (?1, ?2)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

Result<void> kv_set_row(Db& db, std::string_view key, std::string_view value) {
  return db.run(kSetRow, key, value);
}

Result<std::optional<std::string>> kv_get(Db& db, SecretStore& secrets, std::string_view key) {
  auto row = TRY(kv_get_row(db, key));
  if (!is_secret_key(key)) return row;
  auto entry = TRY(secrets.get(SecretKind::Kv, std::string(key)));
  if (entry && !entry->empty()) return entry;
  // An earlier version kept the value in the row itself.
  if (row && !row->empty()) return row;
  // kv_set leaves an empty row behind for a secret key, so an empty row reads as none here; a
  // plain key's empty value is returned as stored.
  return std::optional<std::string>();
}

Result<void> kv_set(Db& db, SecretStore& secrets, std::string_view key, std::string_view value) {
  if (!is_secret_key(key)) return kv_set_row(db, key, value);
  if (value.empty())
    TRY(secrets.remove(SecretKind::Kv, std::string(key)));
  else
    TRY(secrets.set(SecretKind::Kv, std::string(key), std::string(value)));
  // Reached only after the credential store took the change: a failure above returns first and
  // leaves the row as it was.
  return kv_set_row(db, key, "");
}

}  // namespace vardel
