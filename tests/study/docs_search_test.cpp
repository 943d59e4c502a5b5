// Search words, the full-text expression they make, and doc_search over real documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/docs/search.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
using vardel::docs::match_expression;
using vardel::docs::search_words;

using Words = std::vector<std::string>;

// Follows a learner's question from free text to ranked passages. search_words reduces the text to
// lower-case words, match_expression quotes them into a full-text query, and doc_search runs such
// a query within one document. The first two are tested as plain functions; the rest import
// documents through doc_create and search them by command, so chunking and indexing take part as
// well.
TEST(DocsSearchWords, Table) {
  // The expected words are lower case while the text is capitalised; the last row keeps palavra0
  // to palavra31 and drops the other eight.
  Words forty;
  std::string forty_text;
  for (int i = 0; i < 40; ++i) {
    forty.push_back("palavra" + std::to_string(i));
    forty_text += "Palavra" + std::to_string(i) + " ";
  }
  struct Case {
    const char* name;
    std::string text;
    // Words stand in order of first appearance, and the comparison depends on it. The minimum of
    // three is counted in characters: "éé" is dropped although it takes four bytes.
    Words expected;
  } cases[] = {
      {"short words only", "a de o", {}},
      {"stop words only", "Quero entender isso", {}},
      {"lower-cased, repeated once",
       "Fotossíntese e CLOROFILA, fotossíntese!",
       {"fotossíntese", "clorofila"}},
      {"accents are not folded", "Não nao NÃO", {"nao"}},
      {"letters and digits are one word", "H2O", {"h2o"}},
      {"three characters are enough", "ATP pH", {"atp"}},
      {"characters, not bytes", "é éé ééé", {"ééé"}},
      {"other numbers join words", "CO₂ 2024", {"co₂", "2024"}},
      {"underscore and punctuation separate",
       "snake_case;ponto.final",
       {"snake", "case", "ponto", "final"}},
      {"query syntax is only a separator",
       R"("célula" * (núcleo) : ^ NEAR(ribossomo, 2) AND OR NOT - + {text}:membrana)",
       {"célula", "núcleo", "near", "ribossomo", "text", "membrana"}},
      {"reading stops at 32 words", forty_text, Words(forty.begin(), forty.begin() + 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search_words(c.text), c.expected);
  }
}

// Each word becomes a quoted phrase and the phrases are joined with OR, so one matching word is
// enough. A quote inside a word is doubled, the full-text syntax for a literal quote.
TEST(DocsSearchWords, Expression) {
  EXPECT_EQ(match_expression({"fotossíntese", "clorofila"}), R"("fotossíntese" OR "clorofila")");
  EXPECT_EQ(match_expression({"um"}), R"("um")");
  // Never produced by search_words, but a quote must stay inside its phrase.
  EXPECT_EQ(match_expression({"a\"b"}), R"("a""b")");
}

namespace {

// Every test gets a new fixture and with it a new app, so documents imported by one test cannot
// turn up in another's results.
class DocSearch : public ::testing::Test {
 protected:
  // Imports through the real command, because the search depends on the chunks and index rows
  // written there. Returns the new document's id.
  std::string create(const std::vector<std::string>& pages) {
    auto doc = app.json_call(
        "doc_create",
        {{"input",
          {{"title", "t"}, {"file_name", "t.pdf"}, {"pages", pages}, {"outline", json::array()}}}});
    return MUST(doc)["id"].get<std::string>();
  }
  // The limit is a json value rather than an integer so that a test can also send the wrong type.
  // The result is returned unopened for callers that expect an error.
  Result<json> search(const std::string& id, const std::string& text, json limit = 6) {
    return app.json_call("doc_search", {{"id", id}, {"text", text}, {"limit", limit}});
  }
  static std::vector<std::string> texts(const json& passages) {
    std::vector<std::string> out;
    for (const auto& p : passages) out.push_back(p["text"]);
    return out;
  }
  TestApp app;
};

// The 400 filler bytes put a page over the 365 at which a page end closes the chunk. Shorter pages
// would be carried into the next one, and the tests could no longer count one passage per page.
std::string padded(const std::string& words) {
  return words + " " + std::string(400, 'z');
}

}  // namespace

TEST_F(DocSearch, FindsAnyWordBestFirstWithinOneDocument) {
  // The three pages contain two, one and none of the query's content words, which fixes the
  // expected ranking.
  std::string a = create({padded("mitocôndria respiração celular"), padded("mitocôndria apenas"),
                          padded("nada relevante aqui")});
  // Holds the same words in another document; it would appear as a third hit if the search were
  // not limited to one id.
  std::string b = create({padded("mitocôndria respiração celular noutro livro")});

  auto hits = search(a, "Como funciona a respiração na mitocôndria?");
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0], (json{{"page_start", 1},
                              {"page_end", 1},
                              {"text", padded("mitocôndria respiração celular")}}));
  EXPECT_EQ((*hits)[1]["page_start"], 2);

  // The index ignores accents, so an unaccented query word still finds the page.
  auto unaccented = search(b, "mitocondria");
  ASSERT_TRUE(unaccented.ok());
  EXPECT_EQ(texts(*unaccented),
            std::vector<std::string>{padded("mitocôndria respiração celular noutro livro")});

  // An unknown document gives an empty list, not an error, and so does a question made up only of
  // stop words.
  EXPECT_EQ(MUST(search("no-such-document", "mitocôndria")), json::array());
  EXPECT_EQ(MUST(search(a, "Quero entender isso")), json::array());
}

TEST_F(DocSearch, LearnerTextNeverBecomesQuerySyntax) {
  std::string id = create({padded("célula núcleo membrana")});
  // Each text holds operators, column filters or an unbalanced quote that would fail or change the
  // query if passed on as written.
  for (const char* text : {R"(" OR *)", "NEAR(célula núcleo)", "célula AND NOT núcleo",
                           "text:membrana", "-célula", "^núcleo*", "{text}: célula"}) {
    SCOPED_TRACE(text);
    auto r = search(id, text);
    ASSERT_TRUE(r.ok()) << r.error();
    // The document has a single chunk, so one hit is the most possible; the point of the loop is
    // that no text causes an error.
    EXPECT_LE(r->size(), 1u);
  }
  // "NOT" is a plain word here: the page that has núcleo is still found.
  EXPECT_EQ(search(id, "célula AND NOT núcleo")->size(), 1u);
}

TEST_F(DocSearch, LimitIsClamped) {
  // 25 matching pages are more than the upper limit of 20, so the row count shows the clamp and
  // not a lack of hits.
  std::vector<std::string> pages(25, padded("enzima"));
  std::string id = create(pages);
  struct Case {
    // Values below 1 are raised to 1 and values above 20 lowered to 20: -5 gives one row, 100
    // gives twenty.
    int64_t limit;
    size_t rows;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {6, 6}, {20, 20}, {100, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(search(id, "enzima", c.limit)->size(), c.rows);
  }
}

TEST_F(DocSearch, ArgumentErrors) {
  EXPECT_EQ(app.json_call("doc_search", {{"id", "x"}, {"limit", 6}}).error(),
            "invalid args `text` for command `doc_search`: command doc_search missing required "
            "key text");
  // A number sent as a string is refused, not converted. An unknown id alone would have given an
  // empty list, so this error comes from the argument.
  EXPECT_EQ(search("x", "enzima", "6").error(),
            "invalid args `limit` for command `doc_search`: invalid type: string \"6\", expected "
            "i64");
}
