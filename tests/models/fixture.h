#pragma once
// A real application state talking to a real stand-in server on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/storage/kv.h"
#include "models/commands.h"
#include "models/state.h"
#include "tests/models/stand_in.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

namespace vardel::testing {

class ModelsTest : public ::testing::Test {
 protected:
  // `server_args` go on the stand-in server's command line.
  explicit ModelsTest(std::vector<std::string> server_args = {}) : server(std::move(server_args)) {
    setenv("VARDEL_SERVER", server.base().c_str(), 1);
  }
  // Streams still paused on the server are stopped before the app waits for its tasks.
  ~ModelsTest() override { cancel_all_streams(app.state()); }

  void store_token(const std::string& token) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(kv_set(**db, app.secrets, kAccountToken, token).ok());
  }
  std::optional<std::string> kv_row(const std::string& key) {
    auto db = app.state().db.lock();
    return MUST(kv_get_row(**db, key));
  }
  std::optional<std::string> stored_token() {
    return MUST(app.secrets.get(SecretKind::Kv, std::string(kAccountToken)));
  }

  // Signs up and confirms through the commands; answers the account record.
  json sign_up(const std::string& email = "ana@example.com",
               const std::string& password = "segredo123") {
    auto sent = app.json_call("account_signup",
                              {{"email", email}, {"password", password}, {"terms", "v1"}});
    EXPECT_TRUE(sent.ok()) << sent.error();
    auto account =
        app.json_call("account_verify", {{"email", email}, {"code", server.code_for(email)}});
    return MUST(account);
  }

  // Starts a stream of a small request; answers its id.
  std::string start_stream(std::shared_ptr<WaitingChannel> ch,
                           json request = json{{"provider_id", "vardel"},
                                               {"model", "claude-haiku-5-5"},
                                               {"messages", json::array()}}) {
    json id =
        MUST(app.json_call("llm_stream", {{"request", request}, {"onEvent", app.channel_ref(ch)}}));
    return id.is_string() ? id.get<std::string>() : std::string();
  }

  size_t running_streams() {
    auto s = app.state().part<ModelStreams>()->streams.lock();
    return (*s)->size();
  }

  StandInServer server;
  TestApp app;
};

}  // namespace vardel::testing
