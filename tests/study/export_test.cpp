// Markdown exports: the file-name rules and the exclusive write into the downloads folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "study/export.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
using namespace vardel::exports;
namespace fs = std::filesystem;

// Checks how a proposed name becomes a file name and how the export_save command writes that file
// into downloads_dir. The table test calls the naming functions directly and touches no disk,
// while the fixture tests send the command through a TestApp and then look at the folder. The two
// halves meet in the number given to candidate_file_name: 1 yields the plain name, and higher
// numbers yield the " (n)" names expected on disk when earlier ones are taken.
TEST(ExportName, Table) {
  struct Case {
    std::string proposed;
    // Each forbidden or control character becomes one space, so "Física: ondas" gets two. Outer
    // blanks are trimmed, and ".md" is added only when there is no dot to keep: "cap 3.1" stays as
    // it is.
    const char* file;
  } cases[] = {
      {"Física: ondas/luz.md", "Física  ondas luz.md"},
      {"", "Vardel.md"},
      {"   ", "Vardel.md"},
      {".md", "Vardel.md"},
      {"/:*", "Vardel.md"},
      {"notes", "notes.md"},
      {"cap 3.1", "cap 3.1"},
      {"notes.", "notes."},
      // Dots alone would name a folder or a hidden file without an extension.
      {".", "Vardel.md"},
      {"..", "Vardel.md"},
      {"...", "Vardel.md"},
      {" .. ", "Vardel.md"},
      {"...md", "Vardel.md"},
      {"..txt", "Vardel.txt"},
      {"\tx.md  ", "x.md"},
      {"a\\b?c\"d<e>f|g.md", "a b c d e f g.md"},
      {std::string("a\x01\x7f"
                   "b\u0085c\u009f.md"),
       "a  b c .md"},
      {"Ação 🌊 .txt", "Ação 🌊 .txt"},
      {"  meu resumo .md", "meu resumo .md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    EXPECT_EQ(candidate_file_name(export_name(c.proposed), 1), c.file);
  }
  ExportName aula = export_name("Aula.md");
  EXPECT_EQ(candidate_file_name(aula, 2), "Aula (2).md");
  EXPECT_EQ(candidate_file_name(aula, 13), "Aula (13).md");
}

namespace {

void write_file(const fs::path& p, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the bytes can be read back at
  // once.
  std::ofstream(p, std::ios::binary) << content;
}

class ExportFiles : public ::testing::Test {
 protected:
  Result<json> save(const std::string& name, const std::string& content) {
    return app.json_call("export_save", {{"name", name}, {"content", content}});
  }
  // Refers to the live setting, so reassigning downloads_dir also changes what this returns.
  const fs::path& folder() { return app.state().services.downloads_dir; }
  TestApp app;
};

}  // namespace

TEST_F(ExportFiles, WritesTheContentExactly) {
  ASSERT_FALSE(fs::exists(folder()));  // created on first use
  // CRLF, accented letters and byte order mark bytes in the middle would expose any newline
  // translation or re-encoding.
  const std::string content = "# Ação\r\n\r\n- item\n\xEF\xBB\xBF?\n";
  auto r = save("Física: ondas/luz.md", content);
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path expected = folder() / "Física  ondas luz.md";
  EXPECT_EQ(MUST(r), expected.string());
  EXPECT_EQ(MUST(read_file(expected)), content);

  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // expected mode is 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(ExportFiles, NeverReplacesWhatIsThere) {
  fs::create_directories(folder());
  write_file(folder() / "Aula.md", "one");
  write_file(folder() / "Aula (2).md", "two");
  auto r = save("Aula.md", "three");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(MUST(r), (folder() / "Aula (3).md").string());
  EXPECT_EQ(MUST(read_file(folder() / "Aula.md")), "one");
  EXPECT_EQ(MUST(read_file(folder() / "Aula (2).md")), "two");
  EXPECT_EQ(MUST(read_file(folder() / "Aula (3).md")), "three");

  // A directory or a link under the name is taken, even a link that points nowhere: the
  // export is never written through it.
  fs::path outside = app.data_dir() / "outside.md";
  fs::create_symlink(outside, folder() / "Notas.md");
  fs::create_directory(folder() / "Notas (2).md");
  auto n = save("Notas.md", "texto");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(MUST(n), (folder() / "Notas (3).md").string());
  // A write through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(outside));

  // ".." would name the folder above: a name of dots alone is saved as an empty name is.
  auto dots = save("..", "x");
  ASSERT_TRUE(dots.ok()) << dots.error();
  EXPECT_EQ(MUST(dots), (folder() / "Vardel.md").string());
}

TEST_F(ExportFiles, FailuresAreReported) {
  auto too_long = save(std::string(300, 'a') + ".md", "x");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
  // is_empty throws for a missing path, so this also shows that the folder was made before the
  // long name failed.
  EXPECT_TRUE(fs::is_empty(folder()));

  app.state().services.downloads_dir = app.data_dir() / "vardel.db" / "Downloads";
  auto not_dir = save("a.md", "x");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_NE(not_dir.error().find(" (os error "), std::string::npos) << not_dir.error();

  app.state().services.downloads_dir.clear();
  auto no_home = save("a.md", "x");
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error(), "unknown path");

  // downloads_dir is still empty here, yet the error names the argument: arguments are checked
  // before the folder.
  auto missing = app.json_call("export_save", {{"name", "a.md"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `content` for command `export_save`: command export_save missing "
            "required key content");
}
