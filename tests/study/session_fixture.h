#pragma once
// A real application with one stored session, "s", for the tests that hang messages, ideas and
// reviews on it.
#include <gtest/gtest.h>

#include "tests/support/test_app.h"

namespace vardel::testing {

class OneSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db().run(
        "INSERT INTO sessions(id, title, goal, mode, phase, created_at, updated_at) VALUES "
        "('s', 't', 'g', 'teach', 'probe', 0, 0)"));
  }
  Db& db() { return app.db_unlocked(); }

  TestApp app;
};

}  // namespace vardel::testing
