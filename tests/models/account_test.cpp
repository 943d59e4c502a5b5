// The account commands against the stand-in server's real account flow and scripted replies.
#include <thread>

#include "models/account_client.h"
#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

using AccountTest = ModelsTest;

// Calls the account commands as the page would and checks three things after each: the answer,
// what the server received, and what was stored. The server either plays its real account flow or
// answers one path from a script made by reply_on. The token is kept in the credential store and
// the address in the key-value table, so sign-in, sign-out and failures must keep the two in step.
// Order matters within a test, since each command works on the state the last one left. The final
// test covers the device name on its own.
const char* kFirst = "Entre na sua conta primeiro.";
const char* kUnreachable = "Não consegui falar com o servidor do Vardel. Confira a internet.";
const char* kRefused = "O servidor recusou o pedido.";

// Scripts one path with a status and a JSON content type followed by the body, which is sent as
// given and need not be valid JSON.
json reply_on(const std::string& path, int status, const std::string& body) {
  return {{"replies",
           {json{{"path", path},
                 {"steps", {status_step(status, "application/json"), send_step(body)}}}}}};
}

// Follows one account from sign-up to sign-out against the real flow, using the code in the
// sign-up reply in place of a mail.
TEST_F(AccountTest, SignUpVerifyReadAndSignOut) {
  auto sent =
      app.json_call("account_signup",
                    {{"email", "ana@example.com"}, {"password", "segredo123"}, {"terms", "v1"}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  std::string code = MUST(sent)["dev_code"];
  EXPECT_NE(server.log().find("ana@example.com: " + code), std::string::npos);

  auto account = app.json_call("account_verify", {{"email", "ana@example.com"}, {"code", code}});
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(MUST(account)["email"], "ana@example.com");
  json verify = server.requests().back();
  json body = json::parse(verify["body"].get<std::string>());
  // True both for a password sent as null and for none at all, since indexing a missing key of a
  // non-const object adds a null.
  EXPECT_EQ(body["password"], nullptr);
  EXPECT_EQ(body["device"], device_name());
  // rfind with position 0 matches at the start only, so this is a prefix test.
  EXPECT_EQ(body["device"].get<std::string>().rfind("linux ", 0), 0u);
  // The token lives in the credential store only.
  ASSERT_TRUE(stored_token().has_value());
  EXPECT_EQ(stored_token()->rfind("tok_", 0), 0u);
  EXPECT_EQ(kv_row("account.token"), "");
  EXPECT_EQ(kv_row("account.email"), "ana@example.com");

  auto me = app.json_call("account_get");
  ASSERT_TRUE(me.ok()) << me.error();
  // Reading the account must give exactly what verifying gave, so the page can use either answer.
  EXPECT_EQ(MUST(me), MUST(account));
  json get = server.requests().back();
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["target"], "/me");
  EXPECT_EQ(header(get, "authorization"), "Bearer " + *stored_token());

  auto named = app.json_call("account_set_name", {{"name", "Ana"}});
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(MUST(named)["name"], "Ana");
  auto devices = app.json_call("account_devices");
  ASSERT_TRUE(devices.ok());
  EXPECT_EQ(MUST(devices)["devices"].size(), 1u);
  EXPECT_EQ(MUST(devices)["devices"][0]["current"], true);

  // Copied now because signing out erases it. It is needed to check the header of the logout
  // request and to try the old token again.
  std::string token = *stored_token();
  ASSERT_EQ(MUST(app.json_call("account_logout")), json(nullptr));
  json logout = server.requests().back();
  EXPECT_EQ(logout["target"], "/auth/logout");
  EXPECT_EQ(logout["body"], "");
  EXPECT_EQ(header(logout, "authorization"), "Bearer " + token);
  // The logout has no body, so it must not announce a content type.
  EXPECT_EQ(header_count(logout, "content-type"), 0);
  EXPECT_FALSE(stored_token().has_value());
  EXPECT_EQ(kv_row("account.email"), "");
  // The server revoked the token: it no longer opens the account.
  store_token(token);
  // The revoked token is not an error for the page: the account is simply null, as when signed
  // out.
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));
}

// Runs the password commands in sequence. Each refusal comes before the accepted call, which shows
// that a refused attempt changes nothing.
TEST_F(AccountTest, LoginPasswordChangeDevicesAndDelete) {
  sign_up("bia@example.com", "primeira1");
  ASSERT_TRUE(app.json_call("account_logout").ok());
  auto wrong =
      app.json_call("account_login", {{"email", "bia@example.com"}, {"password", "errada12"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Email ou senha incorretos.");
  // A failed login must leave the store as empty as the sign-out left it.
  EXPECT_FALSE(stored_token().has_value());

  auto login =
      app.json_call("account_login", {{"email", "bia@example.com"}, {"password", "primeira1"}});
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(MUST(login)["email"], "bia@example.com");

  auto bad_current = app.json_call("account_change_password",
                                   {{"current", "nope-nope"}, {"password", "segunda22"}});
  ASSERT_FALSE(bad_current.ok());
  EXPECT_EQ(bad_current.error(), "Senha atual incorreta.");
  EXPECT_EQ(MUST(app.json_call("account_change_password",
                               {{"current", "primeira1"}, {"password", "segunda22"}})),
            json(nullptr));

  auto unknown = app.json_call("account_revoke_device", {{"id", "nope"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Computador não encontrado.");

  // The password from before the change is refused, which also proves that the change took effect.
  auto refused = app.json_call("account_delete", {{"password", "primeira1"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Senha incorreta.");
  // A refused deletion keeps the user signed in; the token goes only once the server has deleted
  // the account.
  EXPECT_TRUE(stored_token().has_value());
  EXPECT_EQ(MUST(app.json_call("account_delete", {{"password", "segunda22"}})), json(nullptr));
  EXPECT_FALSE(stored_token().has_value());
  // The right address and password no longer open anything, so the account is gone on the server
  // and not just on this computer.
  auto gone =
      app.json_call("account_login", {{"email", "bia@example.com"}, {"password", "segunda22"}});
  EXPECT_FALSE(gone.ok());
}

TEST_F(AccountTest, ForgottenPasswordResetsWithTheCode) {
  sign_up("caio@example.com", "antiga123");
  std::string old_token = *stored_token();
  auto sent = app.json_call("account_forgot", {{"email", "caio@example.com"}});
  ASSERT_TRUE(sent.ok());
  // With a password, verify sets it as the new one and signs in. The token must differ from the
  // one held before the reset.
  auto account = app.json_call(
      "account_verify",
      {{"email", "caio@example.com"}, {"code", MUST(sent)["dev_code"]}, {"password", "nova12345"}});
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_NE(*stored_token(), old_token);
  auto wrong_code =
      app.json_call("account_verify", {{"email", "caio@example.com"}, {"code", "000000"}});
  ASSERT_FALSE(wrong_code.ok());
  EXPECT_EQ(wrong_code.error(), "Código inválido ou vencido.");
}

// The server's own message is shown when error.message is a string, even an empty one. A reply of
// another shape, or one that is not JSON, gets the general refusal. Two commands are tried for
// each reply, so that they agree.
TEST_F(AccountTest, RefusalMessages) {
  store_token("tok_test");
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  std::vector<Case> cases = {
      {400, R"({"error":{"message":"X"}})", "X"},
      {400, R"({"error":"x"})", kRefused},
      {500, "not json at all", kRefused},
      {403, R"({"error":{"message":""}})", ""},
      {401, R"({"error":{"message":"Sessão expirada."}})", "Sessão expirada."},
  };
  for (const auto& c : cases) {
    server.script(reply_on("/auth/devices", c.status, c.body));
    auto devices = app.json_call("account_devices");
    ASSERT_FALSE(devices.ok()) << c.body;
    EXPECT_EQ(devices.error(), c.error) << c.body;
    server.script(reply_on("/auth/forgot", c.status, c.body));
    auto forgot = app.json_call("account_forgot", {{"email", "a@b.c"}});
    ASSERT_FALSE(forgot.ok());
    EXPECT_EQ(forgot.error(), c.error) << c.body;
  }
  // A 401 outside /me keeps the sign-in.
  EXPECT_EQ(stored_token(), "tok_test");
}

TEST_F(AccountTest, PassThroughAndSessionlessReplies) {
  store_token("tok_test");
  // Fields the client does not know, such as x and more, must come through unchanged.
  server.script(
      reply_on("/auth/devices", 200, R"({"devices":[{"id":"d1","x":[1,2]}],"more":true})"));
  EXPECT_EQ(MUST(app.json_call("account_devices")),
            json::parse(R"({"devices":[{"id":"d1","x":[1,2]}],"more":true})"));
  // A success with an empty body is null, not an error.
  server.script(reply_on("/auth/profile", 200, ""));
  EXPECT_EQ(MUST(app.json_call("account_set_name", {{"name", "n"}})), json(nullptr));

  store_token("");
  // An account without a token is no sign-in: the command fails and nothing is stored.
  server.script(reply_on("/auth/login", 200, R"({"account":{"email":5}})"));
  auto no_token = app.json_call("account_login", {{"email", "a@b.c"}, {"password", "p"}});
  ASSERT_FALSE(no_token.ok());
  EXPECT_EQ(no_token.error(), "O servidor não mandou a sessão.");
  EXPECT_FALSE(stored_token().has_value());

  // The opposite case, a token without an account, is a sign-in. The answer is null and the stored
  // address is the one typed, with its leading space and capitals.
  server.script(reply_on("/auth/login", 200, R"({"token":"tok_new"})"));
  auto no_account = app.json_call("account_login", {{"email", " Typed@B.c"}, {"password", "p"}});
  ASSERT_TRUE(no_account.ok());
  EXPECT_EQ(MUST(no_account), json(nullptr));
  EXPECT_EQ(stored_token(), "tok_new");
  EXPECT_EQ(kv_row("account.email"), " Typed@B.c");
}

// Commands that need an account refuse with the same text, while reading the account and signing
// out answer null. None of them may reach the server.
TEST_F(AccountTest, SignedOutCommandsSendNothing) {
  store_token("");
  std::vector<std::pair<std::string, json>> calls = {
      {"account_change_password", {{"current", "a"}, {"password", "b"}}},
      {"account_set_name", {{"name", "n"}}},
      {"account_devices", json::object()},
      {"account_revoke_device", {{"id", "d"}}},
      {"account_delete", {{"password", "p"}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = app.json_call(name, args);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), kFirst) << name;
  }
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));
  EXPECT_EQ(MUST(app.json_call("account_logout")), json(nullptr));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(kv_row("account.token"), "");
  EXPECT_EQ(kv_row("account.email"), "");
}

TEST_F(AccountTest, SignInWithoutACredentialStoreSendsNothing) {
  // The store fails before either command runs, so the empty request list shows that it is tried
  // before a password or a code leaves the computer.
  app.secrets.fail_with("chaveiro fora do ar");
  auto login = app.json_call("account_login", {{"email", "bia@example.com"}, {"password", "p"}});
  auto verify = app.json_call(
      "account_verify", {{"email", "bia@example.com"}, {"code", "123456"}, {"password", "p"}});
  // Lifted before the first ASSERT, which could otherwise leave the test with the store still
  // failing.
  app.secrets.fail_with(std::nullopt);
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error(), kKeyringUnavailable);
  ASSERT_FALSE(verify.ok());
  EXPECT_EQ(verify.error(), kKeyringUnavailable);
  EXPECT_TRUE(server.requests().empty());
}

// A keyring that must first be created: reading finds nothing, writing is refused.
TEST_F(AccountTest, ATokenTheStoreRefusesIsGivenBackAndLeavesNoDevice) {
  const char* refused =
      "credential store unavailable: Object does not exist at path "
      "\"/org/freedesktop/secrets/collection/login\"";
  auto sent =
      app.json_call("account_signup",
                    {{"email", "ana@example.com"}, {"password", "segredo123"}, {"terms", "v1"}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  app.secrets.fail_with(refused, 1);
  auto verify = app.json_call("account_verify",
                              {{"email", "ana@example.com"}, {"code", MUST(sent)["dev_code"]}});
  app.secrets.fail_with(std::nullopt);
  ASSERT_FALSE(verify.ok());
  EXPECT_EQ(verify.error(), kSignInNotKept);
  // The server had already made a session when the store refused the token. The last request must
  // therefore be a logout carrying that new token, or the account would list a device nobody can
  // use.
  json given_back = server.requests().back();
  EXPECT_EQ(given_back["target"], "/auth/logout");
  EXPECT_EQ(header(given_back, "authorization").rfind("Bearer tok_", 0), 0u);
  // Accepts a missing token as well as an empty one, since both mean signed out.
  EXPECT_FALSE(stored_token().has_value() && !stored_token()->empty());

  // The account is there; signing in once the store works leaves this one device alone.
  auto login =
      app.json_call("account_login", {{"email", "ana@example.com"}, {"password", "segredo123"}});
  ASSERT_TRUE(login.ok()) << login.error();
  // One device and not two: the session of the failed verify was really ended.
  auto devices = MUST(app.json_call("account_devices"));
  EXPECT_EQ(devices["devices"].size(), 1u) << devices.dump();
}

TEST_F(AccountTest, TooDeeplyNestedRepliesAreNotPassedOn) {
  store_token("tok_test");
  // Well-formed JSON 100,000 levels deep. It is handled like text that does not parse, both inside
  // a field and as the whole reply, and the commands still succeed with null.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server.script(reply_on("/me", 200, R"({"email":"a@b.c","x":)" + deep + "}"));
  auto me = app.json_call("account_get");
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(MUST(me), nullptr);  // as for any reply that is not JSON
  server.script(reply_on("/auth/devices", 200, deep));
  auto devices = app.json_call("account_devices");
  ASSERT_TRUE(devices.ok()) << devices.error();
  EXPECT_EQ(MUST(devices), nullptr);
}

// Separates the ways reading the account can fail. A refusal is an error, a body that is unusable
// or breaks off is null, and no reply at all is the stored address marked offline. None of these
// signs the user out.
TEST_F(AccountTest, AccountGetOutcomes) {
  store_token("tok_test");
  {
    // The inner block gives the database lock back before the commands run, as the offline answer
    // needs the row written here.
    auto db = app.state().db.lock();
    ASSERT_TRUE(kv_set(**db, app.secrets, "account.email", "ana@example.com").ok());
  }
  server.script(reply_on("/me", 500, R"({"error":{"message":"Manutenção"}})"));
  auto refused = app.json_call("account_get");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Manutenção");
  EXPECT_EQ(stored_token(), "tok_test");

  server.script(reply_on("/me", 200, "garbage{"));
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));

  // A reply that stalls after its status: the body failed, the answer is null.
  app.state().client.account_read_timeout_ms = 300;
  // The status and the first byte arrive and then nothing more, so the 300 ms limit set above ends
  // the wait. The server did answer, so this does not count as offline.
  server.script(
      {{"replies",
        {json{{"path", "/me"},
              {"steps",
               {status_step(200, "application/json"), send_step("{"), json{{"hang", true}}}}}}}});
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));
  // No status within the limit: offline, the sign-in kept.
  server.script({{"replies", {json{{"path", "/me"}, {"steps", {json{{"hang", true}}}}}}}});
  // Compares the written text, so the order of the keys is checked as well.
  EXPECT_EQ(dump_json(MUST(app.json_call("account_get"))),
            R"({"email":"ana@example.com","offline":true})");

  // Points the client at a port where nothing listens. The connection fails instead of timing out,
  // and the answer must be the same as for a silent server.
  setenv("VARDEL_SERVER", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  EXPECT_EQ(MUST(app.json_call("account_get")),
            json::parse(R"({"email":"ana@example.com","offline":true})"));
  EXPECT_EQ(stored_token(), "tok_test");
  // Only reading the account has an offline answer; other commands report the server as
  // unreachable.
  EXPECT_EQ(app.json_call("account_devices").error(), kUnreachable);
  EXPECT_EQ(
      app.json_call("account_signup", {{"email", "a"}, {"password", "b"}, {"terms", "c"}}).error(),
      kUnreachable);
  // Signing out needs no server.
  EXPECT_EQ(MUST(app.json_call("account_logout")), json(nullptr));
  EXPECT_FALSE(stored_token().has_value());
}

// Nothing is scripted, so the real flow itself answers 401 to a token it never gave out. On /me
// that clears both the token and the stored address.
TEST_F(AccountTest, UnauthorisedMeSignsOut) {
  store_token("tok_revoked");
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));
  EXPECT_FALSE(stored_token().has_value());
  EXPECT_EQ(kv_row("account.token"), "");
  EXPECT_EQ(kv_row("account.email"), "");
  // With the token gone, a second read must answer from this computer alone, so the count of
  // requests stays the same.
  size_t sent = server.requests().size();
  EXPECT_EQ(MUST(app.json_call("account_get")), json(nullptr));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(AccountTest, AStale401KeepsASignInMadeMeanwhile) {
  store_token("tok_old");
  // The wait step holds the 401 back until release is called, which leaves room for a sign-in
  // between the request and its answer.
  server.script({{"replies",
                  {json{{"path", "/me"},
                        {"steps",
                         {json{{"wait", "answer"}}, status_step(401, "application/json"),
                          send_step(R"({"error":{"message":"x"}})")}}}}}});
  std::optional<Result<json>> answer;
  // The command blocks until the reply comes, so it needs its own thread. The answer is read only
  // after join.
  std::thread reader([&] { answer.emplace(app.json_call("account_get")); });
  // The request with the old token must be out before the store changes; otherwise it could carry
  // the new one and there would be no stale reply to test.
  server.wait_requests(1);
  store_token("tok_new");  // a login finished while /me was out
  server.release("answer");
  reader.join();
  ASSERT_TRUE(answer->ok());
  EXPECT_EQ(answer->value(), json(nullptr));
  // The 401 speaks for tok_old only, so the token stored since then must survive, though the
  // caller still gets null.
  EXPECT_EQ(stored_token(), "tok_new");
}

TEST_F(AccountTest, AddressRules) {
  store_token("tok_test");
  // The path is appended to the address as it stands, so a trailing slash gives "//auth/devices".
  setenv("VARDEL_SERVER", (server.base() + "/").c_str(), 1);
  (void)app.json_call("account_devices");
  EXPECT_EQ(server.requests().back()["target"], "//auth/devices");
  // An empty address is not replaced by a default; the command fails as unreachable.
  setenv("VARDEL_SERVER", "", 1);
  EXPECT_EQ(app.json_call("account_devices").error(), kUnreachable);
  // A token that would smuggle a header is never sent.
  setenv("VARDEL_SERVER", server.base().c_str(), 1);
  store_token("tok\r\nX-Evil: 1");
  size_t sent = server.requests().size();
  // The line break makes the token unusable as a header value. The command fails before sending,
  // as the unchanged request count shows.
  EXPECT_EQ(app.json_call("account_devices").error(), kUnreachable);
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(DeviceName, Sources) {
  // Wraps a fixed answer as the callable that is the last source of the name; nullopt stands for a
  // command that gave nothing.
  auto run = [](std::optional<std::string> out) { return [out] { return out; }; };
  EXPECT_EQ(device_name_from("host\n", "PC", run("box")), "linux host");
  // An empty first source still counts as present and gives an empty name. Only a missing one, or
  // one that is not UTF-8, falls through to the second.
  EXPECT_EQ(device_name_from("", "PC", run("box")), "linux ");
  EXPECT_EQ(device_name_from(std::nullopt, " PC ", run("box")), "linux PC");
  EXPECT_EQ(device_name_from("\xff", " PC ", run("box")), "linux PC");
  EXPECT_EQ(device_name_from(std::nullopt, std::nullopt, run("box\n")), "linux box");
  // The last source has nothing to fall back on, so its bad byte is replaced with U+FFFD instead.
  EXPECT_EQ(device_name_from(std::nullopt, std::nullopt, run("b\xffx\n")), "linux b\xef\xbf\xbdx");
  EXPECT_EQ(device_name_from(std::nullopt, std::nullopt, run(std::nullopt)), "linux ");
  // The ideographic space U+3000 and the no-break space U+00A0 are trimmed too, not just ASCII
  // blanks.
  EXPECT_EQ(device_name_from("\xe3\x80\x80mesa\xc2\xa0", std::nullopt, run(std::nullopt)),
            "linux mesa");
}

}  // namespace
}  // namespace vardel::testing
