/*
 * Keeps the account sign-in as two entries, token and email, in the key-value store, and turns
 * calls to the account server into a value or an error text. An authenticated call reads the token
 * under the database lock, builds a bearer request, sends it and sorts the reply by HTTP status
 * into an AccountOutcome, which authorised_request reduces to a Result. A sign-in reply is decoded
 * by read_sign_in_reply into the token and email that store_sign_in takes. The device name is
 * built separately, from the first usable host name source.
 */
#include "models/account_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "base/unicode.h"
#include "core/storage/kv.h"
#include "models/provider.h"

extern char** environ;

namespace vardel {

namespace {
constexpr std::string_view kAccountEmail = "account.email";
// The platform word that starts every device name.
constexpr std::string_view kDeviceWord = "linux";
}  // namespace

// An empty token counts as signed out because clear_sign_in overwrites both entries with empty
// text instead of removing them. The email is not read in that case.
Result<std::optional<SignIn>> read_account(Db& db, SecretStore& secrets) {
  auto token = TRY(kv_get(db, secrets, kAccountToken));
  if (!token || token->empty()) return std::optional<SignIn>();
  auto email = TRY(kv_get(db, secrets, kAccountEmail));
  return std::optional<SignIn>(SignIn{std::move(*token), email.value_or("")});
}

Result<std::optional<SignIn>> stored_sign_in(AppState& state) {
  auto db = TRY(lock_db(state));
  return read_account(*db, *state.services.secrets);
}

Result<std::string> require_account_token(AppState& state) {
  auto sign_in = TRY(stored_sign_in(state));
  if (!sign_in) return error(kSignInFirst);
  return std::move(sign_in->token);
}

AccountOutcome send_account_request(const HttpClient& client, const HttpRequest& req) {
  HttpReply reply = http_fetch(client, req);
  AccountOutcome out;
  // Without a reply there is no status to judge, so these two ends leave before the status is
  // looked at.
  if (reply.outcome.end == HttpEnd::NoReply || reply.outcome.end == HttpEnd::Cancelled) {
    out.kind = AccountOutcome::Kind::Unreachable;
    return out;
  }
  // The server's objects reach the page unchanged, so their member order is kept.
  ordered_json value;
  // A body that broke off is not parsed, and the value stays null; the status received still
  // decides the outcome.
  if (reply.outcome.end != HttpEnd::BodyError) value = parse_ordered_json_or_discarded(reply.body);
  // A discarded parse becomes plain null, so neither error_message nor a caller meets the parser's
  // discarded marker. A 204 with an empty body thus ends as Value holding null.
  if (value.is_discarded()) value = nullptr;
  long status = reply.outcome.status;
  if (status >= 200 && status <= 299) {
    out.kind = AccountOutcome::Kind::Value;
    out.value = std::move(value);
    return out;
  }
  // Only 401 gets its own kind; a 403 or a 500 is Refused. Both kinds carry the fixed text unless
  // the reply has a message of its own.
  out.kind = status == 401 ? AccountOutcome::Kind::Unauthorised : AccountOutcome::Kind::Refused;
  out.message = kServerRefused;
  if (auto message = error_message(value)) out.message = std::move(*message);
  return out;
}

std::string account_url(std::string_view path) {
  return server_base_address() + std::string(path);
}

HttpRequest open_account_request(std::string_view path, const json& body) {
  HttpRequest req = build_request("POST", account_url(path));
  set_json_body(req, body);
  return req;
}

HttpRequest bearer_request(std::string_view path, const std::string& token,
                           const std::optional<json>& body) {
  // The presence of the optional decides, not its content: an optional holding JSON null is still
  // sent as a POST.
  HttpRequest req = build_request(body ? "POST" : "GET", account_url(path));
  if (body) set_json_body(req, *body);
  add_authorization_header(req, "Bearer " + token);
  return req;
}

// Meant for outcomes other than Value, whose message is empty.
Error account_failure(const AccountOutcome& out) {
  if (out.kind == AccountOutcome::Kind::Unreachable) return error(kServerUnreachable);
  return error(out.message);
}

Result<ordered_json> authorised_request(AppState& state, std::string_view path,
                                        std::optional<json> body) {
  // The database lock is held only inside stored_sign_in, so it is free again while the request
  // waits for the network.
  std::string token = TRY(require_account_token(state));
  AccountOutcome out = send_account_request(state.client, bearer_request(path, token, body));
  // A 401 reaches the caller as text like other refusals; the stored sign-in stays as it is.
  if (out.kind != AccountOutcome::Kind::Value) return account_failure(out);
  return std::move(out.value);
}

namespace {

// The standard output of the "hostname" command, run without a shell; none when it cannot run.
std::optional<std::string> run_hostname_command() {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 makes on
  // standard output does not inherit the flag, so the command can still write to it.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "hostname", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or the read loop would never see the end
  // of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  // Waiting reaps the child so that no zombie remains. It comes after the output is drained, since
  // a child blocked on a full pipe would never exit. The exit status is not looked at.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace

// Text that is not UTF-8 moves the search to the next source, but valid text ends it even when
// empty. A file holding "desk" and a line feed gives "linux desk".
std::string device_name_from(const std::optional<std::string>& hostname_file,
                             const std::optional<std::string>& computername,
                             const std::function<std::optional<std::string>()>& run_hostname) {
  std::string host;
  if (hostname_file && is_valid_utf8(*hostname_file)) {
    host = *hostname_file;
  } else if (computername && is_valid_utf8(*computername)) {
    host = *computername;
  } else if (auto out = run_hostname()) {
    // The last source has no successor, so bad bytes are repaired here instead of refused.
    host = lossy_utf8(*out);
  }
  return fmt::format("{} {}", kDeviceWord, trim_white_space(host));
}

std::string device_name() {
  const char* env = std::getenv("COMPUTERNAME");
  auto hostname_file = read_file("/etc/hostname");
  // The command is passed as a function, so a process is started only when neither the file nor
  // the variable is usable.
  return device_name_from(
      hostname_file ? std::optional(std::move(hostname_file).value()) : std::nullopt,
      env ? std::optional<std::string>(env) : std::nullopt, run_hostname_command);
}

Result<SignInReply> read_sign_in_reply(const ordered_json& reply, const std::string& typed_email) {
  // Also catches the null that send_account_request gives for a successful reply with an
  // unreadable body.
  if (!reply.is_object()) return error(kNoSession);
  auto token = reply.find("token");
  if (token == reply.end() || !token->is_string()) return error(kNoSession);
  SignInReply out;
  out.token = token->get<std::string>();
  if (auto a = reply.find("account"); a != reply.end()) out.account = *a;
  // The typed address is the fallback; a text "email" inside the account object replaces it.
  out.email = typed_email;
  if (out.account.is_object()) {
    auto e = out.account.find("email");
    if (e != out.account.end() && e->is_string()) out.email = e->get<std::string>();
  }
  return out;
}

// Both writes happen under one holding of the lock, so a reader that takes the lock sees no state
// between them. If the token cannot be written, the email is left untouched.
Result<void> store_sign_in(AppState& state, const std::string& token, const std::string& email) {
  auto db = TRY(lock_db(state));
  TRY(kv_set(*db, *state.services.secrets, kAccountToken, token));
  return kv_set(*db, *state.services.secrets, kAccountEmail, email);
}

Result<void> clear_sign_in(AppState& state) {
  return store_sign_in(state, "", "");
}

}  // namespace vardel
