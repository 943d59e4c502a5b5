#pragma once
// The native side of the account: the stored sign-in, the requests to the account server and
// how their replies become a value or a Portuguese error text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/app_state.h"
#include "core/http.h"

namespace vardel {

class SecretStore;

inline constexpr const char* kSignInFirst = "Entre na sua conta primeiro.";
inline constexpr const char* kServerUnreachable =
    "Não consegui falar com o servidor do Vardel. Confira a internet.";
inline constexpr const char* kServerRefused = "O servidor recusou o pedido.";
inline constexpr const char* kNoSession = "O servidor não mandou a sessão.";
// The credential store cannot be used before a sign-in: nothing was sent.
inline constexpr const char* kKeyringUnavailable =
    "O chaveiro do sistema precisa estar desbloqueado ou ser criado para o Vardel guardar a sua "
    "entrada. "
    "Desbloqueie ou crie o chaveiro e tente de novo.";
// The server signed in, the credential store refused the token: it was given back, and the
// account is ready for an ordinary sign-in once the store works.
inline constexpr const char* kSignInNotKept =
    "O chaveiro do sistema precisa estar desbloqueado ou ser criado para o Vardel guardar a sua "
    "entrada. "
    "A sua conta está pronta: desbloqueie ou crie o chaveiro e entre com o seu email e a sua "
    "senha.";

struct SignIn {
  std::string token;
  std::string email;  // empty when none is stored
};

// None when signed out (no token, or the empty token). The caller holds the database lock.
Result<std::optional<SignIn>> read_account(Db& db, SecretStore& secrets);
// The sign-in, read under a short holding of the database lock.
Result<std::optional<SignIn>> stored_sign_in(AppState& state);
// The token, or "Entre na sua conta primeiro.".
Result<std::string> require_account_token(AppState& state);

struct AccountOutcome {
  enum class Kind { Value, Unreachable, Unauthorised, Refused };
  Kind kind = Kind::Unreachable;
  // Value: the reply, members in the server's order (null when the body was unreadable or not
  // JSON).
  ordered_json value;
  std::string message;  // Unauthorised, Refused
};

AccountOutcome send_account_request(const HttpClient& client, const HttpRequest& req);
// Base address followed directly by `path` (no slash added or removed).
std::string account_url(std::string_view path);
// An unauthenticated POST with a JSON body.
HttpRequest open_account_request(std::string_view path, const json& body);
// A request carrying the "Bearer" header; POST with `body`, GET without.
HttpRequest bearer_request(std::string_view path, const std::string& token,
                           const std::optional<json>& body);
// The common texts for a failed outcome.
Error account_failure(const AccountOutcome& out);
// Login gate, bearer request, common failure texts. The reply keeps the server's member order.
Result<ordered_json> authorised_request(AppState& state, std::string_view path,
                                        std::optional<json> body);

// "linux", a blank and the computer's host name.
std::string device_name();
// The same from given sources (tests): the /etc/hostname text when readable, COMPUTERNAME
// when set, then the output of the "hostname" command.
std::string device_name_from(const std::optional<std::string>& hostname_file,
                             const std::optional<std::string>& computername,
                             const std::function<std::optional<std::string>()>& run_hostname);

struct SignInReply {
  std::string token;
  std::string email;     // what to store
  ordered_json account;  // null when absent
};
Result<SignInReply> read_sign_in_reply(const ordered_json& reply, const std::string& typed_email);

Result<void> store_sign_in(AppState& state, const std::string& token, const std::string& email);
Result<void> clear_sign_in(AppState& state);

}  // namespace vardel
