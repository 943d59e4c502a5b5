// The account commands: each one endpoint of the account server over the client pieces.
#include "base/log.h"
#include "core/services.h"
#include "core/storage/kv.h"
#include "models/account_client.h"
#include "models/commands.h"
#include "models/provider.h"

namespace vardel {

namespace {

Result<ordered_json> open_request(AppState& state, std::string_view path, const json& body) {
  AccountOutcome out = send_account_request(state.client, open_account_request(path, body));
  if (out.kind != AccountOutcome::Kind::Value) return account_failure(out);
  return std::move(out.value);
}

// Signs the token out on the server; its answer is not waited on for anything.
void give_back(AppState& state, const std::string& token) {
  HttpRequest req = build_request("POST", account_url("/auth/logout"));
  add_authorization_header(req, "Bearer " + token);
  (void)send_account_request(state.client, req);
}

// Verification and login: the reply's token and e-mail are stored, its account answered.
// The credential store is asked first: a token it could not keep would leave a sign-in on the
// server that no client holds, so without a store nothing (no password) is sent. A store that
// still refuses the token (a keyring that must first be created or unlocked, and the learner
// cancelled that) gets the token given back to the server, so no device stays signed in that
// no client holds. The store's own text goes to the log; the form gets the Portuguese one.
Result<ordered_json> sign_in(AppState& state, std::string_view path, const json& body,
                             const std::string& typed_email) {
  if (auto probe = state.services.secrets->get(SecretKind::Kv, std::string(kAccountToken));
      !probe.ok()) {
    log_warning("account: the credential store cannot be read: " + probe.error());
    return error(kKeyringUnavailable);
  }
  ordered_json reply = TRY(open_request(state, path, body));
  SignInReply s = TRY(read_sign_in_reply(reply, typed_email));
  if (auto stored = store_sign_in(state, s.token, s.email); !stored.ok()) {
    log_warning("account: the credential store did not keep the sign-in: " + stored.error());
    give_back(state, s.token);
    (void)clear_sign_in(state);
    return error(kSignInNotKept);
  }
  return std::move(s.account);
}

}  // namespace

Result<ordered_json> account_signup(AppState& state, Args& args) {
  std::string email = TRY(args.text("email"));
  std::string password = TRY(args.text("password"));
  std::string terms = TRY(args.text("terms"));
  return open_request(state, "/auth/signup",
                      json{{"email", email}, {"password", password}, {"terms", terms}});
}

Result<ordered_json> account_forgot(AppState& state, Args& args) {
  std::string email = TRY(args.text("email"));
  return open_request(state, "/auth/forgot", json{{"email", email}});
}

Result<ordered_json> account_verify(AppState& state, Args& args) {
  std::string email = TRY(args.text("email"));
  std::string code = TRY(args.text("code"));
  auto password = TRY(args.opt_text("password"));
  json body{{"code", code},
            {"device", device_name()},
            {"email", email},
            {"password", password ? json(*password) : json(nullptr)}};
  return sign_in(state, "/auth/verify", body, email);
}

Result<ordered_json> account_login(AppState& state, Args& args) {
  std::string email = TRY(args.text("email"));
  std::string password = TRY(args.text("password"));
  json body{{"device", device_name()}, {"email", email}, {"password", password}};
  return sign_in(state, "/auth/login", body, email);
}

Result<json> account_logout(AppState& state, Args&) {
  auto sign_in = TRY(stored_sign_in(state));
  if (sign_in) {
    // Signing out succeeds locally whatever the server says.
    give_back(state, sign_in->token);
  }
  TRY(clear_sign_in(state));
  return json(nullptr);
}

Result<ordered_json> account_get(AppState& state, Args&) {
  auto sign_in = TRY(stored_sign_in(state));
  if (!sign_in) return ordered_json(nullptr);
  HttpRequest req = bearer_request("/me", sign_in->token, std::nullopt);
  req.timeout_ms = state.client.account_read_timeout_ms;
  AccountOutcome out = send_account_request(state.client, req);
  switch (out.kind) {
    case AccountOutcome::Kind::Value:
      return std::move(out.value);
    case AccountOutcome::Kind::Unauthorised: {
      // Only the sign-in that was refused is cleared: a login that stored a new token while
      // this request was out keeps it.
      auto db = TRY(lock_db(state));
      auto now = TRY(read_account(*db, *state.services.secrets));
      if (now && now->token == sign_in->token) {
        TRY(kv_set(*db, *state.services.secrets, kAccountToken, ""));
        TRY(kv_set(*db, *state.services.secrets, "account.email", ""));
      }
      return ordered_json(nullptr);
    }
    case AccountOutcome::Kind::Refused:
      return error(out.message);
    case AccountOutcome::Kind::Unreachable:
      break;
  }
  // Offline: who is signed in, as far as this computer knows. Members in this order.
  return ordered_json{{"email", sign_in->email}, {"offline", true}};
}

Result<json> account_change_password(AppState& state, Args& args) {
  std::string current = TRY(args.text("current"));
  std::string password = TRY(args.text("password"));
  TRY(authorised_request(state, "/auth/password",
                         json{{"current", current}, {"password", password}}));
  return json(nullptr);
}

Result<ordered_json> account_set_name(AppState& state, Args& args) {
  std::string name = TRY(args.text("name"));
  return authorised_request(state, "/auth/profile", json{{"name", name}});
}

Result<ordered_json> account_devices(AppState& state, Args&) {
  return authorised_request(state, "/auth/devices", std::nullopt);
}

Result<json> account_revoke_device(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  TRY(authorised_request(state, "/auth/devices/revoke", json{{"id", id}}));
  return json(nullptr);
}

Result<json> account_delete(AppState& state, Args& args) {
  std::string password = TRY(args.text("password"));
  TRY(authorised_request(state, "/auth/delete", json{{"password", password}}));
  TRY(clear_sign_in(state));
  return json(nullptr);
}

}  // namespace vardel
