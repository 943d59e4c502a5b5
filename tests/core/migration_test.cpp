// Moving the data of the product's earlier names into the current data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/setup.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
namespace fs = std::filesystem;

namespace {

// Lays out folder trees under a temporary base, runs migrate_legacy_data on them and compares the
// files left behind. Each table row goes through touch, which also makes the parent folders, then
// the migration, then read and an existence check. The short contents differ between files, so a
// result shows which source a file came from and not just that its path exists. The last test
// passes its own move function to make the move fail.
void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

// A file that cannot be opened reads as an empty string, so a lost file fails against the
// non-empty contents in the table.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> before;  // path, content ("" = folder)
  std::vector<std::pair<const char*, const char*>> after;   // path, content expected
  std::vector<const char*> absent;
};

}  // namespace

TEST(LegacyMigration, Table) {
  // An SQLite write-ahead log belongs to one database, so a log must move with its own file or
  // stay put: quorin.db with qw becomes vardel.db with qw, while pw is not joined to v.
  const std::vector<Case> cases = {
      {"only pellora, whole database moves",
       {{"app.pellora.desktop/pellora.db", "main"},
        {"app.pellora.desktop/pellora.db-wal", "wal"},
        {"app.pellora.desktop/pellora.db-shm", "shm"}},
       {{"app.vardel.desktop/vardel.db", "main"},
        {"app.vardel.desktop/vardel.db-wal", "wal"},
        {"app.vardel.desktop/vardel.db-shm", "shm"}},
       {"app.pellora.desktop"}},
      {"both legacy folders: pellora wins, quorin untouched",
       {{"app.pellora.desktop/pellora.db", "p"}, {"app.quorin.desktop/quorin.db", "q"}},
       {{"app.vardel.desktop/vardel.db", "p"}, {"app.quorin.desktop/quorin.db", "q"}},
       {"app.pellora.desktop"}},
      {"current folder holds quorin.db and no vardel.db",
       {{"app.vardel.desktop/quorin.db", "q"}, {"app.vardel.desktop/quorin.db-wal", "qw"}},
       {{"app.vardel.desktop/vardel.db", "q"}, {"app.vardel.desktop/vardel.db-wal", "qw"}},
       {"app.vardel.desktop/quorin.db"}},
      {"current folder exists: legacy folders untouched, stray log not grafted",
       {{"app.vardel.desktop/vardel.db", "v"},
        {"app.vardel.desktop/pellora.db", "p"},
        {"app.vardel.desktop/pellora.db-wal", "pw"},
        {"app.pellora.desktop/x", "keep"}},
       {{"app.vardel.desktop/vardel.db", "v"},
        {"app.vardel.desktop/pellora.db", "p"},
        {"app.vardel.desktop/pellora.db-wal", "pw"},
        {"app.pellora.desktop/x", "keep"}},
       {"app.vardel.desktop/vardel.db-wal"}},
      {"a stray current log keeps the legacy database where it is",
       {{"app.vardel.desktop/vardel.db-wal", "stray"}, {"app.vardel.desktop/quorin.db", "q"}},
       {{"app.vardel.desktop/vardel.db-wal", "stray"}, {"app.vardel.desktop/quorin.db", "q"}},
       {"app.vardel.desktop/vardel.db"}},
      {"a plain file with a legacy folder's name is not moved",
       {{"app.pellora.desktop", "file"}},
       {{"app.pellora.desktop", "file"}},
       {"app.vardel.desktop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new base for each case, so no file of an earlier case can decide whether a current folder
    // exists.
    TempDir base;
    for (auto [path, content] : c.before) touch(base.path() / path, content);
    migrate_legacy_data(base.path());
    for (auto [path, content] : c.after) EXPECT_EQ(read(base.path() / path), content) << path;
    for (auto path : c.absent) EXPECT_FALSE(fs::exists(base.path() / path)) << path;
  }
}

TEST(LegacyMigration, FailedFolderMoveEndsEverything) {
  TempDir base;
  touch(base.path() / "app.pellora.desktop/pellora.db", "p");
  touch(base.path() / "app.quorin.desktop/quorin.db", "q");
  int calls = 0;
  // Takes the place of the real move and answers an errno value without moving anything.
  migrate_legacy_data(base.path(), [&](const fs::path&, const fs::path&) {
    ++calls;
    return EACCES;
  });
  // One call: after the refused pellora move, quorin is not tried in its place.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fs::exists(base.path() / "app.pellora.desktop/pellora.db"));
  EXPECT_TRUE(fs::exists(base.path() / "app.quorin.desktop/quorin.db"));
  EXPECT_FALSE(fs::exists(base.path() / "app.vardel.desktop"));
}
