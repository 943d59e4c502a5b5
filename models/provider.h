#pragma once
// The built-in server provider and the request-building steps shared by the model stream, the
// model list and the account client.
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/db.h"
#include "core/http.h"
#include "core/settings.h"

namespace vardel {

class SecretStore;

inline constexpr const char* kSignInForTutor =
    "Entre na sua conta Vardel em Configurações para o tutor responder.";

// The server's base address: VARDEL_SERVER when set and valid UTF-8 (verbatim, even when
// empty), else the built-in address. Read afresh on every call.
std::string server_base_address();
// `base_url` without any trailing "/".
std::string_view trimmed_base(std::string_view base_url);

// The one provider every model request goes to, carrying the stored account token. The
// caller holds the database lock.
Result<Provider> builtin_server_provider(Db& db, SecretStore& secrets);

HttpRequest build_request(std::string method, std::string url);
void add_api_key_header(HttpRequest& req, const std::string& key);
void add_version_header(HttpRequest& req);
// Sensitive: its value never appears in an error text.
void add_authorization_header(HttpRequest& req, const std::string& value);
// Compact JSON body; Content-Type becomes application/json unless already set.
void set_json_body(HttpRequest& req, const json& body);

}  // namespace vardel
