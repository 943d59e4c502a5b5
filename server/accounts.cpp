/*
 * Answers account requests from a SQLite database of users, e-mail codes, devices and sign-in
 * tokens. signup and forgot store a code; verify exchanges it for a new account or a password
 * reset and, like login, returns a token tied to a new device row. The signed-in requests pass
 * that token, which is looked up to find the account or device. The request methods check the
 * body's shape before locking the mutex, and helpers such as token_email and issue_token take no
 * lock themselves, so their callers must hold it. open has to succeed before any request is
 * answered.
 */
#include "accounts.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

namespace stand_in {

namespace {

// Wall-clock time, so values stored in the database stay comparable after a restart.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Answer refuse(int status, const std::string& message) {
  return Answer{status, json{{"error", json{{"message", message}}}}};
}

Answer ok() {
  return Answer{200, json{{"ok", true}}};
}

// The body must be an object with exactly these members; "s" a string, "s?" a string or null.
std::optional<std::string> check_members(const json& body,
                                         std::vector<std::pair<std::string, std::string>> want) {
  if (!body.is_object()) return "the body is not a JSON object";
  // With the counts equal and each wanted name found below, no extra member can be present. This
  // needs the names in `want` to be distinct.
  if (body.size() != want.size()) return fmt::format("expected {} members", want.size());
  for (const auto& [name, type] : want) {
    auto it = body.find(name);
    if (it == body.end()) return fmt::format("missing member `{}`", name);
    // A string fits both types; "s?" differs only in also taking null.
    bool fits = it->is_string() || (type == "s?" && it->is_null());
    if (!fits) return fmt::format("member `{}` has the wrong type", name);
  }
  return std::nullopt;
}

// The prefix sets errors in a request's shape apart from refusals under the account rules.
Answer malformed(const std::string& why) {
  return refuse(400, "fake: " + why);
}

// The resulting text contains a random salt and the cost limits, so equal passwords give different
// hashes and password_matches needs nothing else to check one. Hashing fails when its memory
// cannot be had; the result is then empty, which password_matches never accepts.
std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool password_matches(const std::string& hash, const std::string& password) {
  return !hash.empty() &&
         crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Two hex digits per byte: random_hex(16) gives 32 characters.
std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  std::string out;
  for (unsigned char c : buf) out += fmt::format("{:02x}", c);
  return out;
}

constexpr size_t kMinPassword = 8;

}  // namespace

// A prepared statement bound positionally; texts and integers only.
struct Accounts::Sql {
  // Owned by this object and finalized in its destructor, so a statement built as a temporary ends
  // with the full expression that uses it.
  sqlite3_stmt* s = nullptr;
  // SQLite numbers parameters from 1, so the first bind fills ?1. The order of the text, opt and
  // integer calls must therefore follow the numbers in the SQL.
  int index = 0;
  Sql(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Sql() { sqlite3_finalize(s); }
  Sql& text(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `v` may be a temporary that
    // is gone before the statement runs.
    sqlite3_bind_text(s, ++index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Sql& opt(const std::optional<std::string>& v) {
    if (v) return text(*v);
    sqlite3_bind_null(s, ++index);
    return *this;
  }
  Sql& integer(int64_t v) {
    sqlite3_bind_int64(s, ++index, v);
    return *this;
  }
  // Each call advances the statement by one row. The end of the rows and an error both give false,
  // so callers cannot tell them apart.
  bool row() { return sqlite3_step(s) == SQLITE_ROW; }
  void run() {
    while (row()) {
    }
  }
  // Columns count from 0, unlike parameters. NULL becomes none: account_record uses this to leave
  // out an unset name, and verify to tell a reset code from a signup code. The text is copied
  // because SQLite's pointer lasts only until the next step or finalize.
  std::optional<std::string> col(int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                       static_cast<size_t>(sqlite3_column_bytes(s, i)));
  }
  int64_t col_int(int i) { return sqlite3_column_int64(s, i); }
};

std::string Accounts::open(const std::string& dir) {
  // Must come before the hashing and random calls used by the other methods. open returns an error
  // text, empty on success.
  if (sodium_init() < 0) return "libsodium failed to start";
  std::error_code ec;
  // The error code keeps this from throwing; if the folder is missing afterwards, sqlite3_open is
  // what reports the failure.
  std::filesystem::create_directories(dir, ec);
  std::string file = (std::filesystem::path(dir) / "server.db").string();
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return fmt::format("cannot open {}", file);
  // An address has at most one code, since it is the key of `codes`. Tokens name their device by
  // device_id without a foreign key, so a method that ends a sign-in must delete from both tables.
  // IF NOT EXISTS lets an existing database be opened again.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE IF NOT EXISTS users(email TEXT PRIMARY KEY, password TEXT NOT NULL, name "
      "TEXT);"
      "CREATE TABLE IF NOT EXISTS codes(email TEXT PRIMARY KEY, code TEXT NOT NULL, password "
      "TEXT);"
      "CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, email TEXT NOT NULL, device TEXT "
      "NOT NULL, used_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, email TEXT NOT NULL, device_id "
      "TEXT NOT NULL);";
  if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fmt::format("cannot set up {}: {}", file, sqlite3_errmsg(db_));
  return {};
}

Accounts::~Accounts() {
  // SQLite usually supplies a handle even when opening fails, and that handle needs closing too,
  // so the test is on db_ and not on open's success.
  if (db_) sqlite3_close(db_);
}

std::vector<std::string> Accounts::models() const {
  return {"claude-sonnet-5-5", "claude-haiku-5-5"};
}

// An unset name is left out of the record, not sent as null.
json Accounts::account_record(const std::string& email) {
  json rec{{"email", email}, {"models", models()}};
  Sql q(db_, "SELECT name FROM users WHERE email = ?1");
  if (q.text(email).row()) {
    if (auto name = q.col(0)) rec["name"] = *name;
  }
  return rec;
}

// Every sign-in gets its own device row, even under a device name already listed, so that one
// sign-in can be revoked without touching the others.
std::string Accounts::issue_token(const std::string& email, const std::string& device) {
  std::string device_id = "d" + random_hex(6);
  Sql(db_, "INSERT INTO devices(id, email, device, used_at) VALUES (?1, ?2, ?3, ?4)")
      .text(device_id)
      .text(email)
      .text(device)
      .integer(now_ms())
      .run();
  std::string token = "tok_" + random_hex(16);
  Sql(db_, "INSERT INTO tokens(token, email, device_id) VALUES (?1, ?2, ?3)")
      .text(token)
      .text(email)
      .text(device_id)
      .run();
  return token;
}

std::string Accounts::new_code(const std::string& email,
                               const std::optional<std::string>& password_hash) {
  // Gives 0 to 999999 with equal chance, padded to six digits: 42 becomes "000042".
  std::string code = fmt::format("{:06}", randombytes_uniform(1'000'000));
  // A new request overwrites both the code and the pending hash, so the address's earlier code
  // stops working. A NULL password marks a code that came from forgot.
  Sql(db_,
      "INSERT INTO codes(email, code, password) VALUES (?1, ?2, ?3) ON CONFLICT(email) DO UPDATE "
      "SET code = excluded.code, password = excluded.password")
      .text(email)
      .text(code)
      .opt(password_hash)
      .run();
  // The stand-in's "e-mail": the log.
  std::fprintf(stderr, "e-mail code for %s: %s\n", email.c_str(), code.c_str());
  return code;
}

// Finds the address a token belongs to and, as a side effect, stamps its device as just used, so
// even a read such as me changes used_at. An unknown token changes nothing.
std::optional<std::string> Accounts::token_email(const std::string& token) {
  Sql q(db_, "SELECT email, device_id FROM tokens WHERE token = ?1");
  if (!q.text(token).row()) return std::nullopt;
  std::string email = *q.col(0);
  // The outer query stays on its row while the update runs, so its device_id column can still be
  // read here.
  Sql(db_, "UPDATE devices SET used_at = ?1 WHERE id = ?2").integer(now_ms()).text(*q.col(1)).run();
  return email;
}

// The locking form of token_email; methods that already hold the mutex call token_email directly.
std::optional<std::string> Accounts::caller(const std::string& token) {
  std::lock_guard lock(mutex_);
  return token_email(token);
}

// A code can be read until verify or remove deletes it or a newer one replaces it.
std::optional<std::string> Accounts::last_code(const std::string& email) {
  std::lock_guard lock(mutex_);
  Sql q(db_, "SELECT code FROM codes WHERE email = ?1");
  if (!q.text(email).row()) return std::nullopt;
  return q.col(0);
}

Answer Accounts::signup(const json& body, bool dev_codes) {
  if (auto why = check_members(body, {{"email", "s"}, {"password", "s"}, {"terms", "s"}}))
    return malformed(*why);
  std::string email = body["email"];
  std::string password = body["password"];
  if (email.find('@') == std::string::npos) return refuse(400, "Email inválido.");
  if (password.size() < kMinPassword)
    return refuse(400, "A senha precisa de pelo menos 8 caracteres.");
  // Hashing is slow by design, so it is done before locking; under the mutex it would hold up
  // every other request.
  std::string hash = hash_password(password);
  std::lock_guard lock(mutex_);
  if (Sql(db_, "SELECT 1 FROM users WHERE email = ?1").text(email).row())
    return refuse(409, "Esse email já tem conta.");
  // No user row is written yet: the hash waits beside the code until verify creates the account.
  std::string code = new_code(email, hash);
  Answer a = ok();
  if (dev_codes) a.body["dev_code"] = code;
  return a;
}

Answer Accounts::forgot(const json& body, bool dev_codes) {
  if (auto why = check_members(body, {{"email", "s"}})) return malformed(*why);
  std::string email = body["email"];
  std::lock_guard lock(mutex_);
  Answer a = ok();
  // An unknown address is answered alike, so the reply tells nobody who has an account.
  if (Sql(db_, "SELECT 1 FROM users WHERE email = ?1").text(email).row()) {
    // No hash is stored, because the new password arrives later with verify.
    std::string code = new_code(email, std::nullopt);
    if (dev_codes) a.body["dev_code"] = code;
  }
  return a;
}

Answer Accounts::verify(const json& body) {
  if (auto why =
          check_members(body, {{"code", "s"}, {"device", "s"}, {"email", "s"}, {"password", "s?"}}))
    return malformed(*why);
  std::string email = body["email"];
  std::optional<std::string> new_password;
  // A null password means none was sent: a new account then takes the hash stored at signup.
  if (body["password"].is_string()) new_password = body["password"].get<std::string>();
  if (new_password && new_password->size() < kMinPassword)
    return refuse(400, "A senha precisa de pelo menos 8 caracteres.");
  std::optional<std::string> new_hash;
  if (new_password) new_hash = hash_password(*new_password);

  std::lock_guard lock(mutex_);
  Sql code(db_, "SELECT code, password FROM codes WHERE email = ?1");
  // A missing code and a wrong one get the same reply. The row test comes first because the column
  // can be read only when there is a row.
  if (!code.text(email).row() || code.col(0) != body["code"].get<std::string>())
    return refuse(400, "Código inválido ou vencido.");
  std::optional<std::string> pending_hash = code.col(1);
  // An existing account for which no new password was sent keeps its old one and its other
  // sign-ins, and is simply signed in.
  bool exists = Sql(db_, "SELECT 1 FROM users WHERE email = ?1").text(email).row();
  // Past this point a new account is sure to have a hash, which the insert below needs when no
  // password was sent.
  if (!exists && !pending_hash) return refuse(400, "Código inválido ou vencido.");
  if (!exists) {
    Sql(db_, "INSERT INTO users(email, password) VALUES (?1, ?2)")
        .text(email)
        .text(new_hash ? *new_hash : *pending_hash)
        .run();
  } else if (new_hash) {
    // A password reset: every earlier sign-in ends.
    Sql(db_, "UPDATE users SET password = ?1 WHERE email = ?2").text(*new_hash).text(email).run();
    Sql(db_, "DELETE FROM tokens WHERE email = ?1").text(email).run();
    Sql(db_, "DELETE FROM devices WHERE email = ?1").text(email).run();
  }
  // A code works once; it is deleted only after it has been accepted.
  Sql(db_, "DELETE FROM codes WHERE email = ?1").text(email).run();
  // Issued after the deletes above; done earlier, a password reset would remove the new sign-in
  // along with the old ones.
  std::string token = issue_token(email, body["device"]);
  return Answer{200, json{{"account", account_record(email)}, {"token", token}}};
}

Answer Accounts::login(const json& body) {
  if (auto why = check_members(body, {{"device", "s"}, {"email", "s"}, {"password", "s"}}))
    return malformed(*why);
  std::string email = body["email"];
  std::lock_guard lock(mutex_);
  Sql q(db_, "SELECT password FROM users WHERE email = ?1");
  // An unknown address and a wrong password share one reply. The order of the tests matters: the
  // hash is read only when a row was found.
  if (!q.text(email).row() || !password_matches(*q.col(0), body["password"]))
    return refuse(401, "Email ou senha incorretos.");
  std::string token = issue_token(email, body["device"]);
  return Answer{200, json{{"account", account_record(email)}, {"token", token}}};
}

namespace {
Answer expired() {
  return refuse(401, "Sessão expirada. Entre de novo.");
}
}  // namespace

Answer Accounts::logout(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Queries the token directly instead of calling token_email, since it needs the device id and a
  // used_at stamp would be lost with the row.
  Sql q(db_, "SELECT device_id FROM tokens WHERE token = ?1");
  if (!q.text(token).row()) return expired();
  // The device goes first, while the query still stands on the token row that names it.
  Sql(db_, "DELETE FROM devices WHERE id = ?1").text(*q.col(0)).run();
  Sql(db_, "DELETE FROM tokens WHERE token = ?1").text(token).run();
  return ok();
}

Answer Accounts::me(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  return Answer{200, account_record(*email)};
}

Answer Accounts::change_password(const std::string& token, const json& body) {
  if (auto why = check_members(body, {{"current", "s"}, {"password", "s"}})) return malformed(*why);
  std::string password = body["password"];
  if (password.size() < kMinPassword)
    return refuse(400, "A senha precisa de pelo menos 8 caracteres.");
  // Done before the token is looked up, to keep the slow hashing outside the lock.
  std::string hash = hash_password(password);
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  // Status 403 tells a wrong current password apart from an ended session, which gets 401.
  Sql q(db_, "SELECT password FROM users WHERE email = ?1");
  if (!q.text(*email).row() || !password_matches(*q.col(0), body["current"]))
    return refuse(403, "Senha atual incorreta.");
  Sql(db_, "UPDATE users SET password = ?1 WHERE email = ?2").text(hash).text(*email).run();
  // Every other sign-in ends with the old password.
  Sql(db_,
      "DELETE FROM devices WHERE email = ?1 AND id NOT IN (SELECT device_id FROM tokens WHERE "
      "token = ?2)")
      .text(*email)
      .text(token)
      .run();
  // With tokens A, B and C on one account and B making the call, A and C lose their token and
  // device rows, and B stays signed in under the new password.
  Sql(db_, "DELETE FROM tokens WHERE email = ?1 AND token <> ?2").text(*email).text(token).run();
  return ok();
}

Answer Accounts::set_name(const std::string& token, const json& body) {
  if (auto why = check_members(body, {{"name", "s"}})) return malformed(*why);
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  // An empty name is stored as empty text, not NULL, so account_record then still returns the
  // member.
  Sql(db_, "UPDATE users SET name = ?1 WHERE email = ?2")
      .text(body["name"].get<std::string>())
      .text(*email)
      .run();
  return Answer{200, account_record(*email)};
}

Answer Accounts::devices(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  Sql cur(db_, "SELECT device_id FROM tokens WHERE token = ?1");
  // Lets the loop mark the caller's own entry. token_email has just stamped that device, so it
  // usually heads the list, which is sorted by latest use.
  std::string current = cur.text(token).row() ? *cur.col(0) : std::string();
  json list = json::array();
  Sql q(db_, "SELECT id, device, used_at FROM devices WHERE email = ?1 ORDER BY used_at DESC");
  // Bound once before the loop; row() then only steps, and binding again inside it would move on
  // to a parameter that does not exist.
  q.text(*email);
  while (q.row()) {
    list.push_back(json{{"current", *q.col(0) == current},
                        {"device", *q.col(1)},
                        {"id", *q.col(0)},
                        {"used_at", q.col_int(2)}});
  }
  return Answer{200, json{{"devices", list}}};
}

Answer Accounts::revoke_device(const std::string& token, const json& body) {
  if (auto why = check_members(body, {{"id", "s"}})) return malformed(*why);
  std::string id = body["id"];
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  // The address in the condition keeps one account from revoking another's device; a foreign id
  // gets the same 404 as an unknown one.
  if (!Sql(db_, "SELECT 1 FROM devices WHERE id = ?1 AND email = ?2").text(id).text(*email).row())
    return refuse(404, "Computador não encontrado.");
  // Deleting the token is what ends the sign-in. A caller may name its own device, and its token
  // then stops working too.
  Sql(db_, "DELETE FROM tokens WHERE device_id = ?1").text(id).run();
  Sql(db_, "DELETE FROM devices WHERE id = ?1").text(id).run();
  return ok();
}

Answer Accounts::remove(const std::string& token, const json& body) {
  if (auto why = check_members(body, {{"password", "s"}})) return malformed(*why);
  std::lock_guard lock(mutex_);
  auto email = token_email(token);
  if (!email) return expired();
  Sql q(db_, "SELECT password FROM users WHERE email = ?1");
  if (!q.text(*email).row() || !password_matches(*q.col(0), body["password"]))
    return refuse(403, "Senha incorreta.");
  // Nothing cascades between the tables, so each is cleared by address. A token left behind would
  // still resolve in token_email after the account is gone.
  for (const char* sql :
       {"DELETE FROM tokens WHERE email = ?1", "DELETE FROM devices WHERE email = ?1",
        "DELETE FROM codes WHERE email = ?1", "DELETE FROM users WHERE email = ?1"})
    Sql(db_, sql).text(*email).run();
  return ok();
}

}  // namespace stand_in
