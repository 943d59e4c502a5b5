#pragma once
// Accounts, pending e-mail codes, tokens and devices, kept in the server's own SQLite file.
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace stand_in {

using json = nlohmann::json;

// An answer: status and JSON body.
struct Answer {
  int status = 200;
  json body;
};

class Accounts {
 public:
  // Opens (creating) DIR/server.db. Empty text on success, else why not.
  std::string open(const std::string& dir);
  ~Accounts();

  Answer signup(const json& body, bool dev_codes);
  Answer forgot(const json& body, bool dev_codes);
  Answer verify(const json& body);
  Answer login(const json& body);
  Answer logout(const std::string& token);
  Answer me(const std::string& token);
  Answer change_password(const std::string& token, const json& body);
  Answer set_name(const std::string& token, const json& body);
  Answer devices(const std::string& token);
  Answer revoke_device(const std::string& token, const json& body);
  Answer remove(const std::string& token, const json& body);

  // The e-mail of a valid token.
  std::optional<std::string> caller(const std::string& token);
  // The last code sent to an address (test aid).
  std::optional<std::string> last_code(const std::string& email);
  std::vector<std::string> models() const;

 private:
  struct Sql;
  json account_record(const std::string& email);
  std::optional<std::string> token_email(const std::string& token);  // lock held
  std::string issue_token(const std::string& email, const std::string& device);
  std::string new_code(const std::string& email, const std::optional<std::string>& password_hash);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace stand_in
