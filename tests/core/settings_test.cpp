// The settings record: loading with its normalisation, what the page sees, how saves merge
// keys.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/storage/kv.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

// Builds settings records as JSON and sends them through settings_save and settings_get, or writes
// them straight into the kv row to see how load_settings treats text that no save produced. A
// record lives in two places: its text in the row named settings, and each provider's key in the
// secret store under the provider's id. The helpers stored and key_of read those two places
// directly, so a test can compare what the page is told with what is really kept.
json provider(const char* id, const char* key) {
  return {{"id", id},
          {"kind", "openai"},
          {"name", id},
          {"base_url", "http://127.0.0.1:1/v1"},
          {"api_key", key}};
}

// The defaults are chosen to show changes: vision names a provider, p, that none of the lists here
// contain, the price 1 is an integer that comes back as 1.0, and tutor is given with z before a
// but comes back sorted.
json record(json providers, json teacher = {{"provider_id", "vardel"}, {"model", "m"}}) {
  return {{"providers", std::move(providers)},
          {"teacher", std::move(teacher)},
          {"vision", {{"provider_id", "p"}, {"model", "v"}}},
          {"prices", {{"m", {1, 2.5}}}},
          {"tutor", {{"z", 1}, {"a", 2}}}};
}

// Returns the raw text, past load_settings, so what a load repairs in memory is not mistaken for
// what is stored.
std::string stored(TestApp& app) {
  return MUST(kv_get_row(app.db_unlocked(), "settings")).value_or("<none>");
}

// The marker tells a key that is absent from one stored as an empty string.
std::string key_of(TestApp& app, const char* id) {
  return MUST(app.secrets.get(SecretKind::Provider, id)).value_or("<none>");
}

}  // namespace

// A record that cannot be read or used does not make the load fail: it answers the defaults as a
// whole, even where the teacher in the text was good, as with three prices or trailing text.
TEST(Settings, LoadNormalises) {
  const std::string defaults_teacher = "claude-haiku-5-5";
  struct Case {
    // An empty text stands for a database without a settings row.
    const char* name;
    std::string text;
    std::string teacher_model;  // what load_settings answers
  } cases[] = {
      {"no record", "", defaults_teacher},
      {"teacher of another provider",
       record(json::array(), {{"provider_id", "anthropic"}, {"model", "x"}}).dump(),
       defaults_teacher},
      {"builtin provider without a model",
       record(json::array(), {{"provider_id", "vardel"}, {"model", ""}}).dump(), defaults_teacher},
      {"kept", record(json::array()).dump(), "m"},
      {"array form", R"([[],{"provider_id":"vardel","model":"arr"}])", "arr"},
      {"missing providers", R"({"teacher":{"provider_id":"vardel","model":"m"}})",
       defaults_teacher},
      {"three prices",
       R"({"providers":[],"teacher":{"provider_id":"vardel","model":"m"},"prices":{"m":[1,2,3]}})",
       defaults_teacher},
      {"trailing text", record(json::array()).dump() + " x", defaults_teacher},
      {"surrounding white space", " \t\n" + record(json::array()).dump() + "\r\n", "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    Db& db = app.db_unlocked();
    if (!c.text.empty()) {
      ASSERT_TRUE(kv_set_row(db, "settings", c.text).ok());
    }
    auto s = load_settings(db, app.secrets);
    ASSERT_TRUE(s.ok()) << s.error();
    // The model tells which way the load went: m or arr came from the text, the long name from the
    // defaults. The array form is read by position, providers first and teacher second.
    EXPECT_EQ(s->teacher.model, c.teacher_model);
    // Empty in every case: the defaults have no vision provider, and a record naming p has it
    // cleared.
    EXPECT_EQ(s->vision.provider_id, "");
    EXPECT_EQ(s->vision.model, "");
    if (!c.text.empty()) {
      EXPECT_EQ(stored(app), c.text);  // never rewritten by a load
    }
  }
}

TEST(Settings, GetHidesKeysAndSortsMembers) {
  TestApp app;
  // One provider with a key and one without, so that has_key must differ between them while
  // api_key is blank for both.
  ASSERT_TRUE(app.json_call("settings_save",
                            {{"settings", record({provider("a", "sk-1"), provider("b", "")})}})
                  .ok());
  auto got = app.json_call("settings_get");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(
      got->dump(),
      R"({"prices":{"m":[1.0,2.5]},"providers":[{"api_key":"","base_url":"http://127.0.0.1:1/v1","has_key":true,"id":"a","kind":"openai","name":"a"},{"api_key":"","base_url":"http://127.0.0.1:1/v1","has_key":false,"id":"b","kind":"openai","name":"b"}],"teacher":{"model":"m","provider_id":"vardel"},"tutor":{"a":2,"z":1},"vision":{"model":"","provider_id":""}})");
  // The stored text keeps the declared order, the vision reference as sent, and no key.
  EXPECT_EQ(
      stored(app),
      R"({"providers":[{"id":"a","kind":"openai","name":"a","base_url":"http://127.0.0.1:1/v1","api_key":""},{"id":"b","kind":"openai","name":"b","base_url":"http://127.0.0.1:1/v1","api_key":""}],"teacher":{"provider_id":"vardel","model":"m"},"vision":{"provider_id":"p","model":"v"},"prices":{"m":[1.0,2.5]},"tutor":{"a":2,"z":1}})");
}

// The second save meets each kind of key field. An empty one keeps the old key, a lone dash
// deletes it, other text is trimmed and stored, and a provider left out of the list loses its key.
TEST(Settings, SaveDecidesEachKey) {
  TestApp app;
  ASSERT_TRUE(app.json_call("settings_save",
                            {{"settings", record({provider("keep", "k1"), provider("del", "k2"),
                                                  provider("trim", "k3"), provider("dash", "k4"),
                                                  provider("gone", "k5")})}})
                  .ok());
  // White space is Unicode's: no-break (U+00A0), em (U+2003), ideographic (U+3000), next-line
  // (U+0085) and line-separator (U+2028) spaces go too; a zero-width space (U+200B) is no
  // white space and stays.
  ASSERT_TRUE(
      app.json_call(
             "settings_save",
             {{"settings",
               record({provider("keep", ""), provider("del", "-"), provider("trim", "  new \t"),
                       provider("nbsp", "\u00a0sk-1\u2003\u3000"),
                       provider("nel", "\u0085\u2028sk-2\u00a0"), provider("zw", "\u200bsk-3"),
                       provider("dash", "\u00a0-"), provider("fresh", "")})}})
          .ok());
  // The page gets blank keys from settings_get, so sending a blank back has to mean unchanged;
  // otherwise each save from the page would wipe the keys.
  EXPECT_EQ(key_of(app, "keep"), "k1");
  EXPECT_EQ(key_of(app, "del"), "<none>");
  EXPECT_EQ(key_of(app, "trim"), "new");
  EXPECT_EQ(key_of(app, "nbsp"), "sk-1");
  EXPECT_EQ(key_of(app, "nel"), "sk-2");
  EXPECT_EQ(key_of(app, "zw"), "\u200bsk-3");
  // The dash is compared before trimming: a no-break space and a dash are not the delete sign, so
  // they are trimmed and stored as the key.
  EXPECT_EQ(key_of(app, "dash"), "-");
  // A blank with no old key to keep stores nothing, not an empty key.
  EXPECT_EQ(key_of(app, "fresh"), "<none>");
  EXPECT_EQ(key_of(app, "gone"), "<none>");
}

TEST(Settings, StoredTeacherOfAnotherProviderDropsKeysOnNextSave) {
  TestApp app;
  ASSERT_TRUE(app.json_call("settings_save",
                            {{"settings", record({provider("anthropic", "sk")},
                                                 {{"provider_id", "anthropic"}, {"model", "x"}})}})
                  .ok());
  // The teacher just saved belongs to another provider, so this read answers the defaults and not
  // the record that was saved.
  auto got = MUST(app.json_call("settings_get"));
  EXPECT_EQ(got["teacher"]["provider_id"], "vardel");
  EXPECT_EQ(got["providers"][0]["has_key"], false);
  ASSERT_TRUE(
      app.json_call("settings_save", {{"settings", record({provider("anthropic", "")})}}).ok());
  // A blank normally keeps the old key, but the save merges with the settings as loaded, and those
  // were the defaults. With no earlier anthropic key to carry over, sk is dropped.
  EXPECT_EQ(key_of(app, "anthropic"), "<none>");
}

TEST(Settings, BadArgumentAndStoreFailureChangeNothing) {
  TestApp app;
  ASSERT_TRUE(app.json_call("settings_save",
                            {{"settings", record({provider("a", "k1"), provider("b", "k2")})}})
                  .ok());
  std::string before = stored(app);

  json bad = record(json::array());
  // A price is a pair, so a third number makes the whole argument invalid before the command
  // stores anything.
  bad["prices"]["m"] = {1, 2, 3};
  auto r = app.json_call("settings_save", {{"settings", bad}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `settings` for command `settings_save`: invalid length 3, expected a "
            "tuple of size 2");
  auto missing = app.json_call("settings_save", {{"settings", {{"teacher", nullptr}}}});
  EXPECT_EQ(missing.error(),
            "invalid args `settings` for command `settings_save`: missing field `providers`");

  // The store fails after the first new key: no text is stored and no old key is lost.
  app.secrets.fail_with("credential store unavailable: gone", 3);
  // This record leaves out b, so a save that succeeded would delete k2. Finding k2 afterwards
  // shows that the failed save did not get as far as dropping keys.
  auto failed = app.json_call("settings_save",
                              {{"settings", record({provider("a", "n1"), provider("c", "n3")})}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "credential store unavailable: gone");
  // The store must work again first, because key_of reads through it.
  app.secrets.fail_with(std::nullopt);
  EXPECT_EQ(stored(app), before);
  EXPECT_EQ(key_of(app, "b"), "k2");

  // A read needs the store too, to fill in has_key; its failure is reported instead of showing the
  // providers as having no key.
  app.secrets.fail_with("credential store unavailable: gone");
  EXPECT_EQ(app.json_call("settings_get").error(), "credential store unavailable: gone");
}

TEST(Settings, AMemberGivenTwiceIsRefusedAndStoresNothing) {
  TestApp app;
  ASSERT_TRUE(app.json_call("settings_save", {{"settings", record({provider("a", "k1")})}}).ok());
  std::string before = stored(app);
  // Sent as text because a json object cannot hold the same member twice; the repeat would be lost
  // before the command saw it.
  auto r = app.json_call_text(
      "settings_save",
      R"({"settings":{"providers":[],"teacher":{"provider_id":"vardel","model":"m"},)"
      R"("teacher":{"provider_id":"vardel","model":"other"}}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `settings` for command `settings_save`: duplicate field `teacher`");
  EXPECT_EQ(stored(app), before);
  EXPECT_EQ(key_of(app, "a"), "k1");

  // A stored record is read by the same rules: one with a repeated member gives the defaults.
  ASSERT_TRUE(kv_set_row(app.db_unlocked(), "settings",
                         R"({"providers":[],"teacher":{"provider_id":"vardel","model":"m"},)"
                         R"("teacher":{"provider_id":"vardel","model":"n"}})")
                  .ok());
  EXPECT_EQ(MUST(load_settings(app.db_unlocked(), app.secrets)).teacher.model, "claude-haiku-5-5");
}

TEST(Settings, LegacyKeysInTheStoredTextMoveToTheStore) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  {
    TestApp first(data);
    // Written to the row directly, since settings_save would have taken the key out of the text.
    // The first app has already run its setup, so the key stays there until the next start.
    ASSERT_TRUE(
        kv_set_row(first.db_unlocked(), "settings", record({provider("a", "plain-key")}).dump())
            .ok());
  }
  // The second start finds the key in the text, puts it in the store under the provider's id and
  // blanks it in the row.
  TestApp app(data);
  EXPECT_EQ(stored(app).find("plain-key"), std::string::npos);
  EXPECT_EQ(key_of(app, "a"), "plain-key");
  EXPECT_EQ(MUST(app.json_call("settings_get"))["providers"][0]["has_key"], true);
}
