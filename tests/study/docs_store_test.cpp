// Documents from import to deletion: the stored rows, the record the library answers, page
// ranges for the tutor, and the PDF file beside the database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <fstream>
#include <limits>
#include <sstream>

#include "base/files.h"
#include "study/commands.h"
#include "study/documents.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
namespace fs = std::filesystem;

namespace {

json input(std::vector<std::string> pages, std::string title = "Biologia",
           json outline = json::array()) {
  return {{"title", std::move(title)},
          {"file_name", "bio.pdf"},
          {"pages", std::move(pages)},
          {"outline", std::move(outline)}};
}

int64_t count(TestApp& app, const char* sql) {
  return MUST(app.db_unlocked().scalar_int(sql));
}

// Each table a document writes to, in one line, to show that nothing was half-written.
std::string rows(TestApp& app) {
  return fmt::format(
      "documents={} pages={} chunks={} fts={}", count(app, "SELECT COUNT(*) FROM documents"),
      count(app, "SELECT COUNT(*) FROM doc_pages"), count(app, "SELECT COUNT(*) FROM doc_chunks"),
      count(app, "SELECT COUNT(*) FROM doc_fts WHERE doc_fts MATCH 'fotossintese'"));
}

const std::string kPdf = std::string("%PDF-1.4\n\0\xff\xfe\x80 fim", 17);

}  // namespace

TEST(DocCreate, StoresDocumentPagesAndChunksTogether) {
  TestApp app;
  json outline = json::array({{{"title", "A"}, {"page", 1}, {"depth", 0}}});
  std::vector<std::string> pages = {"  Fotossíntese: a luz vira açúcar.  ", "", "Clorofila 😀"};
  auto doc = app.json_call("doc_create", {{"input", input(pages, "\u3000 Biologia\n", outline)}});
  ASSERT_TRUE(doc.ok()) << doc.error();

  const std::string id = (*doc)["id"];
  EXPECT_EQ(*doc, (json{{"id", id},
                        {"title", "Biologia"},
                        {"file_name", "bio.pdf"},
                        {"pages", 3},
                        {"chars", 36 + 0 + 11},  // scalars of the untrimmed pages
                        {"outline", outline},
                        {"created_at", app.clock.now_ms()}}));
  EXPECT_TRUE(docs::is_document_id(id));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');

  Db& db = app.db_unlocked();
  auto page1 = MUST(db.prepare("SELECT text FROM doc_pages WHERE doc_id = ?1 AND page = 1"));
  ASSERT_TRUE(page1.bind_all(id).ok());
  ASSERT_TRUE(MUST(page1.step()));
  EXPECT_EQ(MUST(page1.text(0)), pages[0]);
  auto stored = MUST(db.prepare("SELECT outline FROM documents WHERE id = ?1"));
  ASSERT_TRUE(stored.bind_all(id).ok());
  ASSERT_TRUE(MUST(stored.step()));
  EXPECT_EQ(MUST(stored.text(0)), R"([{"depth":0,"page":1,"title":"A"}])");

  // The short first page is carried over the empty one into a single chunk.
  auto chunk = MUST(db.prepare("SELECT page_start, page_end, text FROM doc_chunks"));
  ASSERT_TRUE(MUST(chunk.step()));
  EXPECT_EQ(chunk.int64(0), 1);
  EXPECT_EQ(chunk.int64(1), 3);
  EXPECT_EQ(MUST(chunk.text(2)), "Fotossíntese: a luz vira açúcar.\n\nClorofila 😀");
  EXPECT_FALSE(MUST(chunk.step()));
  EXPECT_EQ(rows(app), "documents=1 pages=3 chunks=1 fts=1");

  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", id}})), *doc);
}

TEST(DocCreate, EdgeInputs) {
  TestApp app;
  // A PDF without pages has nothing to read: refused before anything is stored.
  EXPECT_EQ(app.json_call("doc_create", {{"input", input({}, "Vazio")}}).error(),
            "Quase sem texto: parece um PDF escaneado, então o tutor não consegue ler o conteúdo.");
  EXPECT_EQ(rows(app), "documents=0 pages=0 chunks=0 fts=0");

  // One empty page is still a document.
  auto empty = app.json_call("doc_create", {{"input", input({""}, "   ")}});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ((*empty)["pages"], 1);
  EXPECT_EQ((*empty)["chars"], 0);
  EXPECT_EQ((*empty)["title"], "");
  EXPECT_EQ(rows(app), "documents=1 pages=1 chunks=0 fts=0");

  // The array form, members in declared order; any outline value is kept as it is.
  auto array = app.json_call(
      "doc_create",
      {{"input", json::array({"T", "t.pdf", json::array({"x"}), {{"b", 1}, {"a", 2}}})}});
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ((*array)["outline"], (json{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", (*array)["id"]}})), *array);
}

TEST(DocCreate, BadInputStoresNothing) {
  TestApp app;
  json no_outline = input({"a"});
  no_outline.erase("outline");
  json bad_page = input({"a"});
  bad_page["pages"] = json::array({"a", 3});
  json pages_text = input({});
  pages_text["pages"] = "p";
  const std::string prefix = "invalid args `input` for command `doc_create`: ";
  struct Case {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"no input", json::object(), "command doc_create missing required key input"},
      {"not a record", {{"input", "x"}}, "invalid type: string \"x\", expected struct DocInput"},
      {"missing member", {{"input", no_outline}}, "missing field `outline`"},
      {"page not a text", {{"input", bad_page}}, "invalid type: integer `3`, expected a string"},
      {"pages not a list",
       {{"input", pages_text}},
       "invalid type: string \"p\", expected a sequence"},
      {"short array",
       {{"input", json::array({"T", "t.pdf"})}},
       "invalid length 2, expected struct DocInput with 4 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app.json_call("doc_create", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), prefix + c.error);
  }
  EXPECT_EQ(rows(app), "documents=0 pages=0 chunks=0 fts=0");
}

TEST(DocCreate, FailedInsertRollsBackEverything) {
  TestApp app;
  // The fourth chunk insert fails: the document, its pages and earlier chunks must all go.
  ASSERT_TRUE(app.db_unlocked()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON doc_chunks "
                        "WHEN (SELECT COUNT(*) FROM doc_chunks) >= 3 "
                        "BEGIN SELECT RAISE(ABORT, 'disk said no'); END")
                  .ok());
  std::vector<std::string> pages(5, "fotossintese " + std::string(400, 'x'));
  auto r = app.json_call("doc_create", {{"input", input(pages)}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk said no");
  EXPECT_EQ(rows(app), "documents=0 pages=0 chunks=0 fts=0");
  EXPECT_FALSE(app.db_unlocked().in_transaction());

  ASSERT_TRUE(app.db_unlocked().exec("DROP TRIGGER temp.refuse").ok());
  ASSERT_TRUE(app.json_call("doc_create", {{"input", input(pages)}}).ok());
  EXPECT_EQ(rows(app), "documents=1 pages=5 chunks=5 fts=5");
}

TEST(DocStore, ListGetRename) {
  TestApp app;
  auto first = MUST(app.json_call("doc_create", {{"input", input({"a"}, "Primeiro")}}));
  app.clock.advance(1000);
  auto second = MUST(app.json_call("doc_create", {{"input", input({"b"}, "Segundo")}}));

  EXPECT_EQ(MUST(app.json_call("docs_list")), json::array({second, first}));

  EXPECT_EQ(
      MUST(app.json_call("doc_rename", {{"id", first["id"]}, {"title", "\t Novo nome \u00a0"}})),
      nullptr);
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", first["id"]}}))["title"], "Novo nome");
  EXPECT_EQ(MUST(app.json_call("doc_rename", {{"id", first["id"]}, {"title", " "}})), nullptr);
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", first["id"]}}))["title"], "");

  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", "nada"}})), nullptr);
  EXPECT_EQ(MUST(app.json_call("doc_rename", {{"id", "nada"}, {"title", "x"}})), nullptr);
  EXPECT_EQ(app.json_call("doc_get", {}).error(),
            "invalid args `id` for command `doc_get`: command doc_get missing required key id");

  // A damaged outline still lists the document, with an empty outline.
  ASSERT_TRUE(app.db_unlocked()
                  .run("UPDATE documents SET outline = '{nope' WHERE id = ?1",
                       second["id"].get<std::string>())
                  .ok());
  EXPECT_EQ(MUST(app.json_call("docs_list"))[0]["outline"], json::array());
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", second["id"]}}))["outline"], json::array());
}

TEST(DocStore, PageRanges) {
  TestApp app;
  std::vector<std::string> pages;
  for (int i = 1; i <= 30; ++i) pages.push_back("página " + std::to_string(i));
  const std::string id = MUST(app.json_call("doc_create", {{"input", input(pages)}}))["id"];

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t from, to, first, last;  // first > last: nothing answered
  } cases[] = {
      {0, 3, 1, 3},       {5, 2, 5, 5},           {1, 100, 1, 12},
      {25, 40, 25, 30},   {31, 35, 1, 0},         {kMin, 2, 1, 2},
      {kMin, kMin, 1, 1}, {kMax - 5, kMax, 1, 0}, {kMax, kMin, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("from {} to {}", c.from, c.to));
    auto r = app.json_call("doc_pages", {{"id", id}, {"from", c.from}, {"to", c.to}});
    ASSERT_TRUE(r.ok()) << r.error();
    json expected = json::array();
    for (int64_t p = c.first; p <= c.last; ++p)
      expected.push_back({{"page_start", p}, {"page_end", p}, {"text", pages[p - 1]}});
    EXPECT_EQ(*r, expected);
  }
  EXPECT_EQ(MUST(app.json_call("doc_pages", {{"id", "nada"}, {"from", 1}, {"to", 3}})),
            json::array());
  EXPECT_EQ(app.json_call("doc_pages", {{"id", id}, {"from", 1.5}, {"to", 3}}).error(),
            "invalid args `from` for command `doc_pages`: invalid type: floating point `1.5`, "
            "expected i64");
}

TEST(DocStore, DeleteTakesRowsIndexAndFile) {
  TestApp app;
  std::vector<std::string> pages(3, "fotossintese " + std::string(400, 'x'));
  const std::string id = MUST(app.json_call("doc_create", {{"input", input(pages)}}))["id"];
  const std::string other = MUST(app.json_call("doc_create", {{"input", input({"x"})}}))["id"];
  ASSERT_TRUE(app.call_raw("doc_file_put", kPdf, {{"x-doc-id", id}}).ok());
  ASSERT_TRUE(fs::exists(app.state().docs_dir / (id + ".pdf")));
  ASSERT_EQ(rows(app), "documents=2 pages=4 chunks=4 fts=3");

  EXPECT_EQ(MUST(app.json_call("doc_delete", {{"id", id}})), nullptr);
  EXPECT_EQ(rows(app), "documents=1 pages=1 chunks=1 fts=0");
  EXPECT_FALSE(fs::exists(app.state().docs_dir / (id + ".pdf")));
  EXPECT_EQ(MUST(app.json_call("doc_search", {{"id", id}, {"text", "fotossintese"}, {"limit", 6}})),
            json::array());

  // A document whose file never arrived deletes cleanly.
  EXPECT_EQ(MUST(app.json_call("doc_delete", {{"id", other}})), nullptr);
  EXPECT_EQ(app.json_call("doc_delete", {{"id", "abc"}}).error(), "invalid document id");
  EXPECT_EQ(rows(app), "documents=0 pages=0 chunks=0 fts=0");
}

TEST(DocStore, DocumentIdForms) {
  const char* valid[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
  };
  const char* invalid[] = {
      "",
      "abc",
      "../../etc/passwd",
      "0f8fad5b-d9cb-469f-a165-70867728950",    // 35
      "0f8fad5b-d9cb-469f-a165-70867728950e0",  // 37
      "0f8fad5bd-9cb-469f-a165-70867728950e",   // hyphen misplaced
      "0f8fad5b-d9cb-469f-a165-70867728950g",   // not hex
      "0f8fad5b/d9cb/469f/a165/70867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e)",
      "urn:uid:-0f8fad5b-d9cb-469f-a165-70867728950e",
      "0f8fad5bd9cb469fa16570867728950e.pdf",
  };
  for (const char* id : valid) EXPECT_TRUE(docs::is_document_id(id)) << id;
  for (const char* id : invalid) EXPECT_FALSE(docs::is_document_id(id)) << id;
}

TEST(DocFiles, PutAndGetRawBytes) {
  TestApp app;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(app.call("doc_file", {{"id", id}}).error(),
            "O arquivo PDF deste documento não foi encontrado.");

  auto put = app.call_raw("doc_file_put", kPdf, {{"x-doc-id", id}});
  ASSERT_TRUE(put.ok()) << put.error();
  EXPECT_EQ(std::get<json>(MUST(put)), nullptr);
  auto got = app.call("doc_file", {{"id", id}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::get<Bytes>(MUST(got)).data, kPdf);

  // A second upload replaces the file whole and leaves nothing else in the folder.
  ASSERT_TRUE(app.call_raw("doc_file_put", "menor", {{"x-doc-id", id}}).ok());
  EXPECT_EQ(std::get<Bytes>(MUST(app.call("doc_file", {{"id", id}}))).data, "menor");
  ASSERT_TRUE(app.call_raw("doc_file_put", "", {{"x-doc-id", id}}).ok());
  EXPECT_EQ(std::get<Bytes>(MUST(app.call("doc_file", {{"id", id}}))).data, "");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(app.state().docs_dir)) {
    EXPECT_EQ(e.path().filename(), id + ".pdf");
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Other spellings of the same UUID name their own files.
  const std::string braced = "{" + id + "}";
  EXPECT_EQ(app.call("doc_file", {{"id", braced}}).error(),
            "O arquivo PDF deste documento não foi encontrado.");
  ASSERT_TRUE(app.call_raw("doc_file_put", "chaves", {{"x-doc-id", braced}}).ok());
  EXPECT_EQ(MUST(read_file(app.state().docs_dir / (braced + ".pdf"))), "chaves");
  EXPECT_EQ(std::get<Bytes>(MUST(app.call("doc_file", {{"id", id}}))).data, "");
}

TEST(DocFiles, FailedUploadKeepsThePreviousFile) {
  TestApp app;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  ASSERT_TRUE(app.call_raw("doc_file_put", kPdf, {{"x-doc-id", id}}).ok());

  // A file size limit makes the next upload fail part way, as a full disk would.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = app.call_raw("doc_file_put", std::string(2 << 20, 'x'), {{"x-doc-id", id}});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_TRUE(std::get<Bytes>(MUST(app.call("doc_file", {{"id", id}}))).data == kPdf);
  EXPECT_EQ(std::distance(fs::directory_iterator(app.state().docs_dir), fs::directory_iterator()),
            1);
}

TEST(DocFiles, Refusals) {
  TestApp app;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto put = [&](std::map<std::string, std::string> headers) {
    auto r = app.call_raw("doc_file_put", kPdf, std::move(headers));
    return r.ok() ? std::string("ok") : r.error();
  };
  EXPECT_EQ(put({}), "missing x-doc-id");
  EXPECT_EQ(put({{"x-doc-id", id + "\n"}}), "missing x-doc-id");
  EXPECT_EQ(put({{"x-doc-id", "é"}}), "missing x-doc-id");
  EXPECT_EQ(put({{"x-doc-id", "../../escape"}}), "invalid document id");
  EXPECT_EQ(put({{"x-doc-id", ""}}), "invalid document id");
  EXPECT_EQ(put({{"X-Doc-Id", id}}), "ok");

  // JSON arguments instead of a body: the header is checked first, then the body.
  EXPECT_EQ(app.call("doc_file_put", {{"x-doc-id", id}}).error(), "missing x-doc-id");
  Call json_call;
  json_call.command = "doc_file_put";
  json_call.args = json::object();
  json_call.headers = {{"x-doc-id", "not an id"}};
  Args args(json_call);
  EXPECT_EQ(doc_file_put(app.state(), args).error(), "expected the PDF as a raw body");

  EXPECT_EQ(app.call("doc_file", {{"id", "../vardel.db"}}).error(), "invalid document id");
  EXPECT_EQ(app.call_raw("doc_file", "", {}).error(),
            "invalid args `id` for command `doc_file`: command doc_file expected a value for key "
            "id but the IPC call used a bytes payload");
  EXPECT_FALSE(fs::exists(app.state().docs_dir.parent_path().parent_path() / "escape.pdf"));
}

TEST(DocFiles, ReadsOnlyRegularFilesOfTheFolder) {
  TestApp app;
  const std::string linked = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string piped = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string missing = "O arquivo PDF deste documento não foi encontrado.";

  // A link planted in the folder is not followed to the file it names.
  const fs::path outside = app.data_dir() / "segredo.txt";
  std::ofstream(outside) << "segredo";
  fs::create_symlink(outside, app.state().docs_dir / (linked + ".pdf"));
  EXPECT_EQ(app.call("doc_file", {{"id", linked}}).error(), missing);

  // A FIFO named like a document is refused at once. The writer only gets through once
  // some reader opens the FIFO: before the fix that was the command, which then answered
  // what the writer sent.
  const fs::path fifo = app.state().docs_dir / (piped + ".pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer may get through while the command holds the FIFO open for a moment.
  auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "segredo", 7);
      ::close(fd);
    }
  });
  auto r = app.call("doc_file", {{"id", piped}});
  int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
  std::signal(SIGPIPE, old_handler);
  EXPECT_EQ(r.ok() ? std::get<Bytes>(MUST(r)).data : r.error(), missing);
}

// The app can stop between an import's record and its file. The next start undoes an import
// whose file never arrived, and keeps a finished one even when its file was removed by hand.
TEST(DocImport, AnImportCutOffBeforeItsFileIsUndoneAtTheNextStart) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  std::string cut, finished, gone, renamed;
  {
    TestApp app(data);
    auto create = [&] {
      return MUST(app.json_call("doc_create", {{"input", input({"fotossintese"})}}))["id"]
          .get<std::string>();
    };
    cut = create();  // stopped before doc_file_put
    finished = create();
    ASSERT_TRUE(app.call_raw("doc_file_put", kPdf, {{"x-doc-id", finished}}).ok());
    gone = create();
    ASSERT_TRUE(app.call_raw("doc_file_put", kPdf, {{"x-doc-id", gone}}).ok());
    // Stopped after the file was renamed into place, before its mark was cleared.
    renamed = create();
    std::ofstream(app.state().docs_dir / (renamed + ".pdf"), std::ios::binary) << kPdf;
    // A document of an earlier version, which kept no mark, without its file.
    ASSERT_TRUE(app.db_unlocked()
                    .exec("INSERT INTO documents VALUES ('old', 'Velho', 'v.pdf', 1, 1, '[]', 1);"
                          "INSERT INTO doc_pages VALUES ('old', 1, 'x')")
                    .ok());
    // An upload's temporary file.
    std::ofstream(app.state().docs_dir / ("." + cut + ".pdf.7-0.part")) << "meio";
    EXPECT_EQ(rows(app), "documents=5 pages=5 chunks=4 fts=4");
  }
  fs::remove(data / "docs" / (gone + ".pdf"));

  {
    // A start while another instance runs leaves everything: that import may be under way.
    Fd other(::open((data / "instance.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
    TestApp second(data);
    EXPECT_EQ(rows(second), "documents=5 pages=5 chunks=4 fts=4");
    EXPECT_TRUE(fs::exists(data / "docs" / ("." + cut + ".pdf.7-0.part")));
  }

  TestApp app(data);
  EXPECT_EQ(rows(app), "documents=4 pages=4 chunks=3 fts=3");
  EXPECT_EQ(MUST(app.json_call("doc_get", {{"id", cut}})), nullptr);
  for (const std::string& id : {finished, gone, renamed, std::string("old")})
    EXPECT_NE(MUST(app.json_call("doc_get", {{"id", id}})), nullptr) << id;
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM unfinished_imports"), 0);
  // The one whose file was removed by hand keeps its pages and says its file is missing.
  EXPECT_EQ(MUST(app.json_call("doc_pages", {{"id", gone}, {"from", 1}, {"to", 1}})).size(), 1u);
  EXPECT_EQ(app.call("doc_file", {{"id", gone}}).error(),
            "O arquivo PDF deste documento não foi encontrado.");
  EXPECT_FALSE(fs::exists(data / "docs" / ("." + cut + ".pdf.7-0.part")));

  // Deleting a document whose import never finished takes its mark too.
  std::string again =
      MUST(app.json_call("doc_create", {{"input", input({"x"})}}))["id"].get<std::string>();
  ASSERT_TRUE(app.call("doc_delete", {{"id", again}}).ok());
  EXPECT_EQ(count(app, "SELECT COUNT(*) FROM unfinished_imports"), 0);
}
