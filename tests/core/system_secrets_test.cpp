// The real credential store (Secret Service). The test command runs the tests inside a
// private session bus with an unlocked keyring; elsewhere this test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/system.h"
#include "tests/support/must.h"

using namespace vardel;

// The name "account.token" is stored under both kinds with different values, so a store that
// ignored the kind would let the second write replace the first and fail the reads below.
TEST(SystemSecrets, NamespacedEntriesRoundTrip) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  auto store = make_system_secret_store();
  // Listing names doubles as a probe: a bus without a usable keyring skips here, before anything
  // is written.
  auto probe = store->names(SecretKind::Provider);
  if (!probe.ok()) GTEST_SKIP() << probe.error();

  ASSERT_TRUE(store->set(SecretKind::Kv, "account.token", "tok-1").ok());
  ASSERT_TRUE(store->set(SecretKind::Provider, "account.token", "provider-key").ok());
  ASSERT_TRUE(store->set(SecretKind::Provider, "ollama", "k2").ok());
  EXPECT_EQ(MUST(store->get(SecretKind::Kv, "account.token")).value_or(""), "tok-1");
  EXPECT_EQ(MUST(store->get(SecretKind::Provider, "account.token")).value_or(""), "provider-key");

  auto names = MUST(store->names(SecretKind::Provider));
  std::sort(names.begin(), names.end());
  // An exact match, so the keyring must hold no other Provider entries.
  EXPECT_EQ(names, (std::vector<std::string>{"account.token", "ollama"}));

  for (const auto& n : names) ASSERT_TRUE(store->remove(SecretKind::Provider, n).ok());
  EXPECT_EQ(MUST(store->get(SecretKind::Kv, "account.token")).value_or(""), "tok-1");
  ASSERT_TRUE(store->remove(SecretKind::Kv, "account.token").ok());
  EXPECT_FALSE(MUST(store->get(SecretKind::Kv, "account.token")).has_value());
  // Removing an entry that is already gone still counts as success.
  EXPECT_TRUE(store->remove(SecretKind::Kv, "account.token").ok());
}
