#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

using ModelListTest = ModelsTest;

// The body is sent as raw text, so it may be broken JSON. Unless repeat is set, the reply is
// scripted for a single request.
json models_reply(int status, const std::string& body, bool repeat = false) {
  return {{"replies",
           {json{{"path", "/v1/models"},
                 {"repeat", repeat},
                 {"steps", {status_step(status, "application/json"), send_step(body)}}}}}};
}

TEST_F(ModelListTest, TheServersOwnListSorted) {
  sign_up();
  auto r = app.json_call("list_models", {{"providerId", "whatever"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(MUST(r), json::parse(R"(["claude-haiku-5-5","claude-sonnet-5-5"])"));
  // Signing up sent requests of its own, so the one for the list is the last.
  json sent = server.requests().back();
  EXPECT_EQ(sent["method"], "GET");
  EXPECT_EQ(sent["target"], "/v1/models?limit=100");
  EXPECT_EQ(header(sent, "x-api-key"), *stored_token());
  EXPECT_EQ(header(sent, "anthropic-version"), "2023-06-01");
}

TEST_F(ModelListTest, ShapesOfTheReply) {
  store_token("tok_test");
  struct Case {
    std::string body;
    json ids;
  };
  // In the first body 5, "x" and the entry without an id are dropped. The rest sort by byte value,
  // which puts "B" before "a", and the repeated "b" stays. A reply of another shape gives an empty
  // list, not an error.
  std::vector<Case> cases = {
      {R"({"data":[{"id":"b"},{"id":"B"},{"id":5},"x",{"name":"n"},{"id":"a"},{"id":"b"}]})",
       json::parse(R"(["B","a","b","b"])")},
      {R"({"data":[]})", json::array()},
      {R"({"models":[{"id":"a"}]})", json::array()},
      {R"({"data":{"id":"a"}})", json::array()},
      {R"([{"id":"a"}])", json::array()},
  };
  for (const auto& c : cases) {
    server.script(models_reply(200, c.body));
    auto r = app.json_call("list_models", {{"providerId", "p"}});
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(MUST(r), c.ids) << c.body;
  }
}

TEST_F(ModelListTest, Failures) {
  store_token("tok_test");
  server.script(models_reply(401, R"({"error":{"message":"chave ruim"}})"));
  auto refused = app.json_call("list_models", {{"providerId", "p"}});
  ASSERT_FALSE(refused.ok());
  // Only the status is reported; the message in the server's body is not passed on.
  EXPECT_EQ(refused.error(), "401 Unauthorized");

  // A reply nested deeper than any model list is refused before it is parsed.
  server.script(models_reply(200, R"({"data":)" + std::string(100000, '[') + "}"));
  auto deep = app.json_call("list_models", {{"providerId", "p"}});
  ASSERT_FALSE(deep.ok());
  // The brackets are never closed, so parsing would fail as well; the exact text shows that the
  // depth limit answered first.
  EXPECT_EQ(deep.error(), "error decoding response body: JSON nested deeper than 256 levels");

  server.script(models_reply(200, "<html>not json</html>"));
  auto garbage = app.json_call("list_models", {{"providerId", "p"}});
  ASSERT_FALSE(garbage.ok());
  // Tests for the prefix alone, leaving the parser's own wording free to change.
  EXPECT_EQ(garbage.error().rfind("error decoding response body: ", 0), 0u) << garbage.error();

  setenv("VARDEL_SERVER", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str(), 1);
  auto unreachable = app.json_call("list_models", {{"providerId", "p"}});
  ASSERT_FALSE(unreachable.ok());
  EXPECT_FALSE(unreachable.error().empty());
  // The wording of a connection error is left open, but it must not contain the token.
  EXPECT_EQ(unreachable.error().find("tok_test"), std::string::npos);

  // The server address still points at the closed port, so this answer shows that arguments are
  // checked before any connection.
  auto missing = app.json_call("list_models", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `providerId` for command `list_models`: command list_models missing "
            "required key providerId");
}

TEST_F(ModelListTest, TrailingSlashesAndNoToken) {
  auto none = app.json_call("list_models", {{"providerId", "p"}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Entre na sua conta Vardel em Configurações para o tutor responder.");
  // With no token the command stops before it sends anything.
  EXPECT_TRUE(server.requests().empty());

  store_token("tok_test");
  server.script(models_reply(200, R"({"data":[]})", true));
  // Two slashes are added to the base, yet the target must still begin with exactly one.
  setenv("VARDEL_SERVER", (server.base() + "//").c_str(), 1);
  ASSERT_TRUE(app.json_call("list_models", {{"providerId", "p"}}).ok());
  EXPECT_EQ(server.requests().back()["target"], "/v1/models?limit=100");
}

}  // namespace
}  // namespace vardel::testing
