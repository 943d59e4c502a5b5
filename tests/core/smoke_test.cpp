/*
 * Sends settings_get through a test app's dispatcher and checks the teacher's provider in the
 * reply.
 */
#include <gtest/gtest.h>

#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

TEST(TestApp, SettingsRoundTripThroughDispatcher) {
  TestApp app;
  auto r = app.json_call("settings_get");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["teacher"]["provider_id"], "vardel");
}
