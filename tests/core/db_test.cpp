// The connection's statement cache: one statement per text, lent and given back clean.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/db.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

namespace {

// Statements the connection holds, prepared and not yet finalized.
int statements(Db& db) {
  int n = 0;
  // A null second argument starts at the connection's first statement, and passing the last one
  // found moves on, so the count takes in cached statements as well as those in use.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s;
       s = sqlite3_next_stmt(db.raw(), s))
    ++n;
  return n;
}

// SQLite calls a statement busy once it has been stepped and has neither run to its end nor been
// reset; such a statement can hold a read open.
bool any_busy(Db& db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s;
       s = sqlite3_next_stmt(db.raw(), s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

// Each test gets its own database file with one empty table. The directory is declared before the
// connection, so the connection is destroyed first.
class StatementCache : public ::testing::Test {
 protected:
  void SetUp() override {
    TempDir* dir = new TempDir;
    dir_.reset(dir);
    db_.emplace(MUST(Db::open(dir->path() / "t.db")));
    MUST(db().exec("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER)"));
  }
  Db& db() { return *db_; }

  std::unique_ptr<TempDir> dir_;
  std::optional<Db> db_;
};

}  // namespace

TEST_F(StatementCache, OneStatementPerText) {
  // Setup may already have left statements on the connection, so the counts below are relative to
  // this one.
  int before = statements(db());
  // The integer keys are stored as text because the column has TEXT affinity; that is why the
  // lookup of "3" below finds the row with v = 3.
  for (int i = 0; i < 5; ++i) MUST(db().run("INSERT INTO t(k, v) VALUES (?1, ?2)", i, i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MUST(db().scalar_int("SELECT COUNT(*) FROM t")), 5);
  // Ten calls but two texts, hence two more statements.
  EXPECT_EQ(statements(db()), before + 2);
  {
    auto s = MUST(db().cached("SELECT v FROM t WHERE k = ?1"));
    MUST(s.bind_all("3"));
    ASSERT_TRUE(MUST(s.step()));
    EXPECT_EQ(s.int64(0), 3);
  }
  // The handle is gone by now, yet its statement still counts: giving back keeps it prepared.
  EXPECT_EQ(statements(db()), before + 3);
}

TEST_F(StatementCache, GivenBackResetWithBindingsCleared) {
  MUST(db().run("INSERT INTO t(k, v) VALUES ('a', 1), ('b', 2)"));
  {
    // Left after its first row: the read must not stay open.
    auto s = MUST(db().cached("SELECT ?1, v FROM t ORDER BY k"));
    MUST(s.bind_all("bound"));
    ASSERT_TRUE(MUST(s.step()));
    EXPECT_EQ(MUST(s.text(0)), "bound");
  }
  // The block left a two-row read after its first row, so only a reset on giving back can make
  // this hold.
  EXPECT_FALSE(any_busy(db()));
  auto s = MUST(db().cached("SELECT ?1, v FROM t ORDER BY k"));
  // Stepped without binding on purpose: SQLite reads an unbound parameter as NULL, so a leftover
  // "bound" would show in column 0.
  ASSERT_TRUE(MUST(s.step()));
  EXPECT_TRUE(s.is_null(0));
  EXPECT_EQ(s.int64(1), 1);  // from the first row again
}

// While the outer loop holds the statement, the inner one asks for the same text. Sharing it would
// disturb the outer read; with separate statements, outer row 1 meets 1 and 2, then outer row 2
// meets 1 and 2.
TEST_F(StatementCache, NestedUseOfOneTextGetsItsOwnStatement) {
  MUST(db().run("INSERT INTO t(k, v) VALUES ('a', 1), ('b', 2)"));
  const char* sql = "SELECT v FROM t ORDER BY k";
  int before = statements(db());
  std::string pairs;
  {
    auto outer = MUST(db().cached(sql));
    while (MUST(outer.step())) {
      auto inner = MUST(db().cached(sql));
      while (MUST(inner.step()))
        pairs += std::to_string(outer.int64(0)) + std::to_string(inner.int64(0)) + " ";
    }
  }
  EXPECT_EQ(pairs, "11 12 21 22 ");
  EXPECT_EQ(statements(db()), before + 1);  // the nested statement went with its handle
}

TEST_F(StatementCache, FailuresAreAnsweredAndTheStatementStaysUsable) {
  const char* insert = "INSERT INTO t(k, v) VALUES (?1, ?2)";
  MUST(db().run(insert, "a", 1));
  auto dup = db().run(insert, "a", 2);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: t.k");
  // The same text runs again after its failure, and the sum 1 + 2 shows that the refused row left
  // nothing behind.
  MUST(db().run(insert, "b", 2));
  EXPECT_EQ(MUST(db().scalar_int("SELECT SUM(v) FROM t")), 3);

  // An explicit reset after a failed step answers that failure instead of dropping it.
  auto s = MUST(db().prepare(insert));
  MUST(s.bind_all("a", 3));
  ASSERT_FALSE(s.step().ok());
  auto reset = s.reset();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), "UNIQUE constraint failed: t.k");
  MUST(s.bind_all("c", 3));
  // An INSERT yields no row, so a successful step answers false.
  EXPECT_FALSE(MUST(s.step()));

  // A text that does not compile fails in the call for the statement itself, before there is
  // anything to step.
  auto bad = db().cached("SELECT absent FROM t");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no such column: absent");
}
