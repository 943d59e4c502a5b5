// The key-value store with its secret key, and what a message contributes to search.
#include <gtest/gtest.h>

#include "core/storage/kv.h"
#include "core/storage/messages.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

TEST(Kv, PlainAndSecretKeys) {
  TestApp app;
  Db& db = app.db_unlocked();
  // A key never written answers no value, which is distinct from an empty text.
  EXPECT_FALSE(MUST(kv_get(db, app.secrets, "never")).has_value());
  ASSERT_TRUE(kv_set(db, app.secrets, "account.email", "a@b").ok());
  // Writing a plain key again replaces its value.
  ASSERT_TRUE(kv_set(db, app.secrets, "account.email", "c@d").ok());
  EXPECT_EQ(MUST(kv_get(db, app.secrets, "account.email")).value(), "c@d");

  ASSERT_TRUE(kv_set(db, app.secrets, "account.token", "tok").ok());
  // The row of the secret key exists but holds only the empty text; the token itself is in the
  // secret store, where the next read finds it.
  EXPECT_EQ(MUST(kv_get_row(db, "account.token")).value(), "");
  EXPECT_EQ(MUST(kv_get(db, app.secrets, "account.token")).value(), "tok");

  // A provider named like the token lives in another namespace.
  ASSERT_TRUE(app.secrets.set(SecretKind::Provider, "account.token", "other").ok());
  EXPECT_EQ(MUST(kv_get(db, app.secrets, "account.token")).value(), "tok");

  // Signing out stores the empty text and leaves no entry.
  ASSERT_TRUE(kv_set(db, app.secrets, "account.token", "").ok());
  // With an empty row and no secret entry, the key reads as having no value, the same as one never
  // written.
  EXPECT_FALSE(MUST(kv_get(db, app.secrets, "account.token")).has_value());
  EXPECT_FALSE(MUST(app.secrets.get(SecretKind::Kv, "account.token")).has_value());

  // A value an earlier version left in the row is answered until the next write moves it.
  ASSERT_TRUE(kv_set_row(db, "account.token", "legacy").ok());
  EXPECT_EQ(MUST(kv_get(db, app.secrets, "account.token")).value(), "legacy");

  app.secrets.fail_with("credential store unavailable: locked");
  // The row still holds "legacy", yet the read reports the store's failure and does not fall back
  // to the row, which could pass an outdated token off as the current one.
  auto failed = kv_get(db, app.secrets, "account.token");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "credential store unavailable: locked");
  EXPECT_FALSE(kv_set(db, app.secrets, "account.token", "new").ok());
  // The failed write must leave the row alone; clearing it first would lose the only copy of the
  // value.
  EXPECT_EQ(MUST(kv_get_row(db, "account.token")).value(), "legacy");
}

TEST(MessageIndex, TextOfABody) {
  // A closed question block between two plain sentences: its prompt and options are indexed in
  // place of the JSON.
  const std::string question =
      "Primeira.\n```zq-question\n{\"prompt\":\"Qual?\",\"options\":[\"um\",\"dois\"]}\n```"
      "\nSegunda.";
  // The cases fix these rules. Typed text and ink transcript are joined by a blank, and empty or
  // non-string ones are skipped. Only a boolean true hides a message; the string "true" does not.
  // A zq-question block gives its prompt and options even when unclosed, and nothing when its JSON
  // is broken, so "a " and " b" meet as "a  b". Other zq- blocks vanish, while ordinary code
  // stays. The option 1 is no string and adds an empty piece, hence the two blanks in "P  x". A
  // text of nothing but whitespace, the no-break space included, ends up empty.
  struct Case {
    const char* role;
    json body;
    std::string expected;
  } cases[] = {
      {"user", {{"text", "palavra"}, {"inkTranscript", "uma frase"}}, "palavra uma frase"},
      {"user", {{"text", ""}, {"inkTranscript", "só tinta"}}, "só tinta"},
      {"user", {{"ink", "data"}}, ""},
      {"user", {{"text", "longo"}, {"hidden", true}}, ""},
      {"user", {{"text", "visível"}, {"hidden", false}}, "visível"},
      {"user", {{"text", "x"}, {"hidden", "true"}}, "x"},
      {"user", "not an object", ""},
      {"user", {{"text", 5}, {"inkTranscript", "t"}}, "t"},
      {"assistant", {{"text", question}}, "Primeira.\nQual? um dois\nSegunda."},
      {"assistant",
       {{"text", "a\n```zq-plan\n{}\n```\nb\n```zq-learned\n[]\n```\nc"}},
       "a\n\nb\n\nc"},
      {"assistant", {{"text", "code:\n```python\nx = 1\n```"}}, "code:\n```python\nx = 1\n```"},
      {"assistant", {{"text", "fim\n```zq-question\n{\"prompt\":\"Aberta?\"}"}}, "fim\nAberta?"},
      {"assistant", {{"text", "a ```zq-question\n{not json}\n``` b"}}, "a  b"},
      {"assistant",
       {{"text", "```zq-question\n{\"prompt\":\"P\",\"options\":[1,\"x\"]}\n```"}},
       "P  x"},
      {"system", {{"text", "x```zq-phase\nteach\n```y"}}, "xy"},
      {"assistant", {{"text", "\u00a0 \n"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store::message_index_text(c.role, c.body), c.expected)
        << c.role << " " << c.body.dump();
}

TEST(MessageIndex, ReindexReplacesAndEmptyRemoves) {
  TestApp app;
  Db& db = app.db_unlocked();
  // Counts the index rows of the one message, so a duplicate left by indexing again would show as
  // 2.
  auto rows = [&] {
    return MUST(db.scalar_int("SELECT COUNT(*) FROM msg_fts WHERE msg_id = 'm'"));
  };
  ASSERT_TRUE(store::index_message(db, "m", "user", {{"text", "ação"}}).ok());
  ASSERT_TRUE(store::index_message(db, "m", "user", {{"text", "reação"}}).ok());
  EXPECT_EQ(rows(), 1);
  // The row found is the second text, and the query without accents matches "reação", so the index
  // itself disregards them.
  EXPECT_EQ(MUST(db.scalar_int("SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH 'reacao'")), 1);
  // A hidden message has no text to index, so indexing it removes the earlier row and does not
  // store an empty one.
  ASSERT_TRUE(store::index_message(db, "m", "user", {{"hidden", true}, {"text", "x"}}).ok());
  EXPECT_EQ(rows(), 0);
}
