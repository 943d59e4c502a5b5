/*
 * Supplies the server address, the provider record built from the stored account token, and small
 * steps that fill an HttpRequest. A caller builds the request from method and address first, then
 * adds headers and body to the same object.
 */
#include "models/provider.h"

#include <cstdlib>

#include "base/unicode.h"
#include "core/storage/kv.h"

namespace vardel {

namespace {
// The maker's server, reached over TLS.
constexpr const char* kBuiltinServer = "https://api.vardel.com.br";
}  // namespace

std::string server_base_address() {
  const char* env = std::getenv("VARDEL_SERVER");
  if (env && is_valid_utf8(env)) return env;
  return kBuiltinServer;
}

// The result is a view into the caller's text, which must outlive it. "a//" gives "a".
std::string_view trimmed_base(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

Result<Provider> builtin_server_provider(Db& db, SecretStore& secrets) {
  auto token = TRY(kv_get(db, secrets, kAccountToken));
  if (!token || token->empty()) return error(kSignInForTutor);
  Provider p;
  p.id = kBuiltinProvider;
  p.kind = "anthropic";
  p.name = "Vardel";
  p.base_url = server_base_address();
  // The account token doubles as the provider's API key.
  p.api_key = std::move(*token);
  return p;
}

HttpRequest build_request(std::string method, std::string url) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  return req;
}

void add_api_key_header(HttpRequest& req, const std::string& key) {
  req.headers.emplace_back("x-api-key", key);
}

void add_version_header(HttpRequest& req) {
  req.headers.emplace_back("anthropic-version", "2023-06-01");
}

void add_authorization_header(HttpRequest& req, const std::string& value) {
  req.headers.emplace_back("Authorization", value);
}

void set_json_body(HttpRequest& req, const json& body) {
  req.body = dump_json(body);
  // The check keeps a second call from adding a second Content-Type; the body is simply replaced.
  if (!req.has_header("Content-Type")) req.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace vardel
