// The global search: its word rules, and the four lists over a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "core/fts.h"
#include "core/storage/messages.h"
#include "study/search.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;
using namespace vardel::global_search;

using Words = std::vector<std::string>;

// Every row goes through fold_search_text first, and the words are split from the folded result,
// so the expected words have no capitals or folded accents. Separators survive folding and
// disappear only in the split: "snake_case;ponto.final" folds to itself, then gives four words. A
// row of nothing but separators gives an empty list.
TEST(SearchWords, FoldAndSplit) {
  struct Case {
    const char* text;
    const char* folded;
    Words match_words;
  } cases[] = {
      {"Ação e REAÇÃO", "acao e reacao", {"acao", "e", "reacao"}},
      {"ÀÁÂÃÄ Ç ÈÉÊË ÌÍÎÏ Ñ ÒÓÔÕÖ ÙÚÛÜ",
       "aaaaa c eeee iiii n ooooo uuuu",
       {"aaaaa", "c", "eeee", "iiii", "n", "ooooo", "uuuu"}},
      // Only the listed Latin-1 accents fold.
      {"Åø Ýÿ Æ Ðő", "åø ýÿ æ ðő", {"åø", "ýÿ", "æ", "ðő"}},
      {"snake_case;ponto.final", "snake_case;ponto.final", {"snake", "case", "ponto", "final"}},
      {"H2O CO₂ Ⅻ", "h2o co₂ ⅻ", {"h2o", "co₂", "ⅻ"}},
      {R"("*():^ NEAR(x) AND -y {col}:z)",
       R"("*():^ near(x) and -y {col}:z)",
       {"near", "x", "and", "y", "col", "z"}},
      {" \t,.!? ", " \t,.!? ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_search_text(c.text), c.folded);
    EXPECT_EQ(split_search_words(fold_search_text(c.text)), c.match_words);
  }
}

// Walks U+0080 to U+024F, building each character's UTF-8 by hand. For U+00C7 the lead byte is
// 0xC0 | 3 = 0xC3 and the second is 0x80 | 0x07 = 0x87, which is "Ç"; its lower case "ç" is in the
// accent table, so one plain letter is expected.
TEST(SearchWords, FoldAgreesWithUnicodeLowerCase) {
  // Each character folds to ICU's full lower-case mapping, or to a plain letter when that is
  // one of the folded accents: the Latin-1 shortcut never disagrees with ICU.
  for (char32_t c = 0x80; c < 0x250; ++c) {
    // Two-byte UTF-8 covers the whole range.
    std::string one = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    SCOPED_TRACE(one);
    std::string lower = vardel::to_lower(one);
    // The needle starts with a UTF-8 lead byte, so the substring search can match only at a
    // character boundary and works as a lookup. Mappings of another length, such as the three
    // bytes that "İ" becomes, are expected to pass through unchanged.
    static const std::string accented = "àáâãäçèéêëìíîïñòóôõöùúûü";
    bool folds = lower.size() == 2 && accented.find(lower) != std::string::npos;
    std::string folded = fold_search_text(one);
    // The branch checks just the shape of the result, one byte between 'a' and 'u'. Which letter
    // each accent becomes is pinned by the exact strings in the line after the loop and in the
    // table of the previous test.
    if (folds)
      EXPECT_TRUE(folded.size() == 1 && folded[0] >= 'a' && folded[0] <= 'u');
    else
      EXPECT_EQ(folded, lower);
  }
  // Near neighbours of the folded accents that must not turn into plain letters: "×" lies between
  // the accented capitals in Latin-1, "Þ" is just lower-cased, and "İ" grows into "i" plus a
  // combining dot. "Σ" lies outside the range swept above.
  EXPECT_EQ(fold_search_text("ÀÉÎÕÜÇÑ ×ÞßÿµİΣ"), "aeioucn ×þßÿµi\u0307σ");
}

// index_words lower-cases, drops repeats, keeps the order of first appearance and stops at twelve
// words. In the long row "omicron" is the thirteenth distinct word and is cut, while the final
// "alfa" is a repeat.
TEST(SearchWords, IndexWordsAndQuery) {
  const Words twelve = {"alfa", "beta", "gama", "delta", "épsilon", "zeta",
                        "eta",  "teta", "iota", "kapa",  "lambda",  "mi"};
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"Fotossíntese: fase clara", {"fotossíntese", "fase", "clara"}},
      {"fase FASE Fase", {"fase"}},
      // Lower-cased as a whole, accents kept for the index's own folding.
      {"ÁRVORE árvore", {"árvore"}},
      {"alfa beta gama delta Épsilon zeta eta teta iota kapa lambda mi omicron alfa", twelve},
      {"--- ...", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(index_words(c.text), c.words);
  }
  // Each word becomes a quoted FTS5 phrase with a star for prefix matching. Phrases side by side
  // are joined by an implicit AND, so a row must contain a beginning of each word.
  EXPECT_EQ(prefix_query(index_words("Fotossíntese: fase clara")),
            R"("fotossíntese"* "fase"* "clara"*)");
  // Never produced by the word rules, but a quote must stay inside its phrase.
  EXPECT_EQ(prefix_query({"a\"b", "c"}), R"("a""b"* "c"*)");
}

namespace {

// Sessions and messages enter through the application's commands, while ideas and passages are
// written straight into their tables. The tests then search through the same "search" command and
// compare ids, whole objects or snippets.
class SearchDb : public ::testing::Test {
 protected:
  std::string session(const std::string& title, const std::string& goal) {
    // Moving the clock gives each session its own time. With equal times the newest-first order
    // that the list tests expect would be undefined.
    app.clock.advance(1000);
    return MUST(app.json_call("session_create",
                              {{"title", title}, {"goal", goal}, {"mode", "teach"}}))["id"];
  }
  std::string message(const std::string& sid, const std::string& text,
                      const std::string& role = "user") {
    app.clock.advance(1000);
    return MUST(app.json_call(
        "message_add", {{"sessionId", sid}, {"role", role}, {"body", {{"text", text}}}}))["id"];
  }
  // The caller picks created_at, which decides the order of ideas in the results. ASSERT_TRUE
  // needs a void function, and its failure leaves only this helper, not the test that called it.
  void idea(const std::string& id, const std::string& label, const std::string& statement,
            int64_t created_at) {
    ASSERT_TRUE(app.db_unlocked()
                    .run("INSERT INTO nodes(id, label, statement, session_id, created_at) "
                         "VALUES (?1, ?2, ?3, NULL, ?4)",
                         id, label, statement, created_at)
                    .ok());
  }
  // OR IGNORE lets many passages share one document: the first call for a doc_id creates it, and
  // later calls keep that title. The chunk spans page to page + 1, and a search hit reports the
  // first of the two.
  void passage(const std::string& doc_id, const std::string& title, int64_t page,
               const std::string& text) {
    Db& db = app.db_unlocked();
    ASSERT_TRUE(db.run("INSERT OR IGNORE INTO documents(id, title, file_name, pages, chars, "
                       "outline, created_at) VALUES (?1, ?2, 'f.pdf', 10, 0, '[]', 1)",
                       doc_id, title)
                    .ok());
    ASSERT_TRUE(db.run("INSERT INTO doc_chunks(doc_id, page_start, page_end, text) "
                       "VALUES (?1, ?2, ?3, ?4)",
                       doc_id, page, page + 1, text)
                    .ok());
  }
  // For searches that must succeed. Tests that look at the error themselves call json_call
  // directly.
  json find(const std::string& text) { return MUST(app.json_call("search", {{"text", text}})); }
  // Passages carry "doc_id" and no "id", hence the fallback. The order of the hits is kept, so
  // comparing the result with a list also checks the ranking.
  static Words ids(const json& hits) {
    Words out;
    for (const json& h : hits) out.push_back(h.contains("id") ? h["id"] : h["doc_id"]);
    return out;
  }

  // googletest builds a new fixture for each test, so ids, counts and updates without a WHERE
  // concern just the rows that the running test added.
  TestApp app;
};

}  // namespace

// The database holds a session and a message, so an empty answer cannot come from empty tables.
// The risk is in the rule that all words must match: with no words it holds for any session, and
// the lists would fill up. All four keys must be present even when there is nothing to show.
TEST_F(SearchDb, TextWithoutWordsFindsNothing) {
  std::string s = session("nada", "vazio");
  message(s, "nada");
  const json empty = {{"sessions", json::array()},
                      {"messages", json::array()},
                      {"ideas", json::array()},
                      {"passages", json::array()}};
  for (const char* text : {"", "   ", "?!... -- ***", "\"\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find(text), empty);
  }
}

// The two kinds of matching side by side: sessions by folded substring of title or goal, messages
// by word prefix in the full-text index. Both must ignore case and accents in the query as well as
// in the stored text.
TEST_F(SearchDb, AccentsAndSubstrings) {
  std::string s = session("Ação e reação", "leis de Newton");
  std::string p = session("Política", "o partido e o voto");
  std::string m1 = message(s, "A ação do vento no barco");
  std::string m2 = message(p, "o partido votou", "assistant");

  for (const char* text : {"ACAO", "ação", "acao"}) {
    SCOPED_TRACE(text);
    json r = find(text);
    EXPECT_EQ(ids(r["sessions"]), Words{s});
    EXPECT_EQ(ids(r["messages"]), Words{m1});
    // The whole object is compared, so folding must not leak into the answer: the title comes back
    // with its accents although the match was made without them.
    EXPECT_EQ(r["sessions"][0],
              json({{"id", s}, {"title", "Ação e reação"}, {"goal", "leis de Newton"}}));
    json hit = r["messages"][0];
    EXPECT_EQ(hit["session_id"], s);
    EXPECT_EQ(hit["session_title"], "Ação e reação");
    EXPECT_EQ(hit["role"], "user");
    // Bytes 2 and 3 enclose the match. The literal is split after \x02 because a hex escape runs
    // on through hex digits, and the "a" of "ação" would be read as part of it.
    EXPECT_EQ(hit["snippet"],
              "A \x02"
              "ação\x03 do vento no barco");
  }

  // Sessions match inside words; the index matches only word beginnings.
  json art = find("art");
  // "art" lies inside "partido" in the goal of p. The message also holds "partido", but no word
  // there begins with "art"; "parti" does begin one, so it finds the message.
  EXPECT_EQ(ids(art["sessions"]), Words{p});
  EXPECT_TRUE(art["messages"].empty());
  EXPECT_EQ(ids(find("parti")["messages"]), Words{m2});
  EXPECT_EQ(find("partido")["messages"][0]["role"], "assistant");

  // Every word must match; a repeated word is the same search.
  EXPECT_EQ(find("vento barco"), find("vento vento barco"));
  EXPECT_EQ(ids(find("vento barco")["messages"]), Words{m1});
  // "vento" is in one message and "partido" in the other. The words have to meet in the same row,
  // and the same holds for sessions, where "newton" and "partido" come from different goals.
  EXPECT_TRUE(find("vento partido")["messages"].empty());
  EXPECT_TRUE(find("newton partido")["sessions"].empty());
}

// Only the session is trashed and restored, yet its message must vanish and return with it.
// Getting the same ids back shows that trashing hides the rows without losing them.
TEST_F(SearchDb, TrashedSessionsAreHidden) {
  std::string s = session("Ondas", "som");
  std::string m = message(s, "ondas sonoras");
  ASSERT_TRUE(app.json_call("session_trash", {{"id", s}}).ok());
  json hidden = find("ondas");
  EXPECT_TRUE(hidden["sessions"].empty());
  EXPECT_TRUE(hidden["messages"].empty());
  ASSERT_TRUE(app.json_call("session_restore", {{"id", s}}).ok());
  json back = find("ondas");
  EXPECT_EQ(ids(back["sessions"]), Words{s});
  EXPECT_EQ(ids(back["messages"]), Words{m});
}

// Seven matches are stored for each list, more than any list shows: five sessions, six messages,
// five ideas and five passages.
TEST_F(SearchDb, ListsAreShortAndNewestFirst) {
  Words sessions, messages;
  for (int i = 0; i < 7; ++i) {
    sessions.push_back(session("onda " + std::to_string(i), "g"));
    messages.push_back(message(sessions.back(), "onda"));
  }
  for (int i = 0; i < 7; ++i)
    idea("n" + std::to_string(i), "Onda", "enunciado " + std::to_string(i), 100 + i);
  // All seven passages belong to the one document "d", so the limit counts passages and not
  // documents.
  for (int i = 0; i < 7; ++i) passage("d", "Livro", i + 1, "onda " + std::to_string(i));

  json r = find("ONDA");
  // Messages were added in session order, so the newest session is the last one.
  EXPECT_EQ(ids(r["sessions"]),
            (Words{sessions[6], sessions[5], sessions[4], sessions[3], sessions[2]}));
  // Just the sizes of the message and passage lists are checked here. Those lists are ranked by
  // score, and the seven identical messages tie, so naming an order would test more than the
  // limit.
  EXPECT_EQ(r["messages"].size(), 6u);
  EXPECT_EQ(ids(r["ideas"]), (Words{"n6", "n5", "n4", "n3", "n2"}));
  EXPECT_EQ(r["ideas"][0], json({{"id", "n6"}, {"label", "Onda"}, {"statement", "enunciado 6"}}));
  EXPECT_EQ(r["passages"].size(), 5u);
}

// One word too many, with opposite outcomes. The index query keeps the first twelve words and
// drops "omicron", so the message still matches; sessions are checked against all thirteen, and
// this title lacks the last one.
TEST_F(SearchDb, OnlyTwelveWordsReachTheIndex) {
  const std::string twelve = "alfa beta gama delta epsilon zeta eta teta iota kapa lambda mi";
  std::string s = session(twelve, "");
  std::string m = message(s, twelve);
  json r = find(twelve + " omicron");
  EXPECT_TRUE(r["sessions"].empty());  // all thirteen words constrain sessions
  EXPECT_EQ(ids(r["messages"]), Words{m});
}

TEST_F(SearchDb, SnippetsMarkMatchesAndCuts) {
  std::string s = session("Biologia", "plantas");
  std::string words;
  // Makes "palavraa" to "palavrat", twenty words that do not begin with the searched one. Placed
  // on both sides of the match, they exceed the sixteen tokens of a snippet, so both ends have to
  // be cut.
  for (int i = 0; i < 20; ++i) words += "palavra" + std::string(1, char('a' + i)) + " ";
  message(s, words + "fotossíntese " + words);
  passage("doc-1", "Botânica", 7, words + "A fotossíntese ocorre nos cloroplastos. " + words);

  json r = find("fotossintese");
  ASSERT_EQ(r["messages"].size(), 1u);
  std::string snippet = r["messages"][0]["snippet"];
  EXPECT_NE(snippet.find("\x02"
                         "fotossíntese\x03"),
            std::string::npos);
  // rfind with position 0 tests whether the snippet starts with the ellipsis. That character takes
  // three bytes in UTF-8, which is why the ending is compared with the last three bytes.
  EXPECT_EQ(snippet.rfind("…", 0), 0u);
  EXPECT_EQ(snippet.substr(snippet.size() - 3), "…");

  ASSERT_EQ(r["passages"].size(), 1u);
  json p = r["passages"][0];
  EXPECT_EQ(p["doc_id"], "doc-1");
  EXPECT_EQ(p["doc_title"], "Botânica");
  // The chunk was stored with pages 7 to 8, and the hit names the starting page.
  EXPECT_EQ(p["page"], 7);
  EXPECT_NE(p["snippet"].get<std::string>().find("\x02"
                                                 "fotossíntese\x03"),
            std::string::npos);
}

TEST_F(SearchDb, ManyMatchesInOneMessageCutTheSnippetAtTheFirst) {
  std::string s = session("Leitura", "textos");
  std::string huge = "Era uma vez. ";
  // Three thousand matches in one message push it past the bound, where the snippet is no longer
  // chosen by score but starts at the first match.
  for (int i = 0; i < 3000; ++i) huge += "A casa é grande. ";
  std::string big = message(s, huge);
  std::string ordinary = message(s, "Minha casa fica longe. A casa dela é perto.");

  json r = find("casa");
  ASSERT_EQ(r["messages"].size(), 2u);
  std::map<std::string, std::string> snippets;
  // Keyed by id, because the two messages are ranked by score and their order does not matter
  // here.
  for (const json& hit : r["messages"]) snippets[hit["id"]] = hit["snippet"];
  // Past the bound on matches: sixteen tokens from the first match, matches marked.
  std::string four;
  // Counts out the sixteen tokens: "casa é grande" is three, three more rounds of "A casa é
  // grande" make fifteen, and the lone "A" after them is the sixteenth. The leading ellipsis
  // stands for "Era uma vez. A", which comes before the first match.
  for (int i = 0; i < 4; ++i)
    four += std::string(i ? " A " : "") +
            "\x02"
            "casa\x03 é grande.";
  EXPECT_EQ(snippets[big], "…" + four + " A…");
  // Below it: the database's own snippet, as before.
  auto own = app.db_unlocked().prepare(
      "SELECT snippet(msg_fts, 0, char(2), char(3), '…', 16) FROM msg_fts "
      "WHERE msg_fts MATCH '\"casa\"*' AND msg_id = ?1");
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own->bind_all(ordinary).ok());
  ASSERT_TRUE(MUST(own->step()));
  EXPECT_EQ(snippets[ordinary], MUST(own->text(0)));
  EXPECT_NE(snippets[ordinary].find("\x02"
                                    "casa\x03"),
            std::string::npos);

  // Only the first part of a message past the indexed size is searchable; the cut falls
  // inside the two bytes of "ç" and leaves whole characters.
  std::string head = "início ";
  // Head and filler end two bytes before the limit. The space takes the next byte and the first
  // half of "ç" the last one, so the cut splits that letter. "ção" and "ímpar" must then be
  // unfindable while "início" still matches.
  std::string filler(store::kMaxIndexedMessageBytes - head.size() - 2, 'a');
  std::string cut = message(s, head + filler + " ção ímpar");
  EXPECT_EQ(ids(find("inicio")["messages"]), Words{cut});
  EXPECT_EQ(ids(find("cao")["messages"]), Words{});
  EXPECT_EQ(ids(find("impar")["messages"]), Words{});
}

// The two rows expected to fail show that operators lose their meaning. As an operator, OR would
// find the message through "near" alone; as a word it leaves "absent" required too. Likewise
// "{text msg_id}: near" asks for "text", "msg" and "id", which the message does not contain.
TEST_F(SearchDb, LearnerTextStaysLiteral) {
  std::string s = session("Near", "and or not");
  std::string m = message(s, "near and or not col");
  passage("d", "Livro", 1, "near and or not col");
  // FTS5 syntax in the learner's text is only separators and words: never a query error, and
  // the operators are searched as plain words.
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"NEAR(and, or)", true},       {"\"near\" AND NOT", true},    {"col:near", true},
      {"near* ^and -or +not", true}, {"near\" OR \"absent", false}, {"{text msg_id}: near", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Called directly so that a failed query reports its error next to the text that caused it.
    auto r = app.json_call("search", {{"text", c.text}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(ids(MUST(r)["messages"]), c.found ? Words{m} : Words{});
    EXPECT_EQ(MUST(r)["passages"].size(), c.found ? 1u : 0u);
  }
}

TEST_F(SearchDb, StaleIndexRowsAreSkipped) {
  std::string s = session("s", "g");
  std::string m = message(s, "eletricidade");
  // The row matches the query as well as the real one does, but no message has the id "ghost". The
  // search must leave it out without failing.
  ASSERT_TRUE(app.db_unlocked()
                  .run("INSERT INTO msg_fts(text, msg_id) VALUES ('eletricidade', 'ghost')")
                  .ok());
  EXPECT_EQ(ids(find("eletricidade")["messages"]), Words{m});
}

// An empty text could be answered without touching the database. Expecting the error here fixes
// that the lock is taken before the words are looked at.
TEST_F(SearchDb, PoisonedLockIsReportedEvenWithoutWords) {
  try {
    // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned.
    // Releasing it normally would leave the lock usable and the search would succeed.
    auto guard = app.state().db.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = app.json_call("search", {{"text", ""}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "database lock poisoned");
}

namespace {

// The full-text statements as they stood when both lists sorted by bm25(table) after the
// joins: the reference the rank-ordered statements must agree with, row for row.
const std::string kMessagesByBm25 = fmt::format(
    "SELECT m.id, m.session_id, s.title, m.role,\n"
    "    CASE WHEN hit_count(msg_fts) <= {} "
    "THEN snippet(msg_fts, 0, char(2), char(3), '…', 16)\n"
    "    ELSE first_hit_snippet(msg_fts, 0, char(2), char(3), '…', 16) END\n"
    "    FROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id "
    "JOIN sessions s ON s.id = m.session_id\n"
    "    WHERE msg_fts MATCH ?1 AND s.deleted_at IS NULL\n"
    "    ORDER BY bm25(msg_fts) LIMIT 6",
    kMaxScoredSnippetHits);
// The comparison loop reads these columns by position, so a change to the select list must be
// carried over there.
const char* const kPassagesByBm25 =
    "SELECT c.doc_id, d.title, c.page_start, snippet(doc_fts, 0, char(2), char(3), '…', 16)\n"
    "    FROM doc_fts JOIN doc_chunks c ON c.id = doc_fts.rowid "
    "JOIN documents d ON d.id = c.doc_id\n"
    "    WHERE doc_fts MATCH ?1\n"
    "    ORDER BY bm25(doc_fts) LIMIT 5";

}  // namespace

TEST_F(SearchDb, RankOrderAnswersWhatBm25OrderDid) {
  // Words of every frequency, exact duplicates (equal scores, also across the cut at six),
  // trashed sessions holding some of the best hits, index rows without a message, and one
  // message past the snippet's bound on matches.
  const char* vocabulary[] = {"onda",  "luz",   "ação",  "reação",  "campo",  "força",
                              "massa", "vetor", "átomo", "elétron", "órbita", "raro"};
  Words sessions;
  for (int i = 0; i < 12; ++i) sessions.push_back(session("Sessão " + std::to_string(i), "física"));
  // A fixed seed and a hand-written generator give the same rows on every run and platform, so a
  // failure can be repeated.
  uint32_t seed = 7;
  // The comma makes the lambda update the seed and then return its upper bits, reduced to 0..999.
  // Unsigned arithmetic wraps by definition. From seed 7 the first draw is 332, which gives the
  // first message 1 + 332 % 12 = 9 words.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 1000; };
  for (int i = 0; i < 240; ++i) {
    std::string text;
    int words = 1 + next() % 12;
    // The index is a draw of 0..99 divided by 9, so only 99 reaches entry 11, "raro".
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      // Skewed: the first words are common, "raro" almost never drawn.
      text += vocabulary[std::min<uint32_t>(next() % 100 / 9, 11)];
    }
    // Every fifth message gets the same text, 48 of the 240. Equal words and equal length mean
    // equal scores, so these rows depend on how ties are ordered.
    if (i % 5 == 0) text = "empate entre onda e luz";
    message(sessions[next() % sessions.size()], text, i % 2 ? "assistant" : "user");
  }
  std::string huge;
  for (int i = 0; i < 800; ++i) huge += "a onda volta. ";
  message(sessions[3], huge);
  // Guarantees a hit for "raro" in a session that stays out of the trash, whatever the generator
  // drew.
  message(sessions[4], "um raro achado");
  Db& db = app.db_unlocked();
  // An index row without a message that ties with the group above. It must not use up one of the
  // six places.
  MUST(db.run("INSERT INTO msg_fts(text, msg_id) VALUES ('empate entre onda e luz', 'ghost')"));
  // Trashing comes after the messages are stored, so their matches have to be filtered out by the
  // search. Sessions 3 and 4, which hold the huge and the rare message, stay visible.
  for (int i : {0, 5, 9}) MUST(app.json_call("session_trash", {{"id", sessions[i]}}));
  // Pages divisible by four share one text: seven in each of three documents, 21 equal scores for
  // five places.
  for (int d = 0; d < 3; ++d)
    for (int page = 1; page <= 30; ++page)
      passage("doc-" + std::to_string(d), "Livro " + std::to_string(d), page,
              page % 4 ? std::string(vocabulary[(page * (d + 3)) % 12]) + " e onda"
                       : "empate entre onda e luz");

  // Covers one-letter prefixes, several words, missing accents, capitals and a word that matches
  // nothing, where both sides must be empty.
  const char* texts[] = {"a",      "o",          "onda",      "empate", "luz onda",
                         "ACAO",   "raro",       "rea campo", "e",      "massa vetor átomo",
                         "órbita", "inexistente"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The same query string that the word rules produce for the text feeds the reference
    // statements, so a difference can come only from the statements themselves.
    std::string query = prefix_query(index_words(text));
    json expected_messages = json::array();
    {
      // The inner scope ends the prepared statement before the search runs.
      auto old = MUST(db.prepare(kMessagesByBm25));
      MUST(old.bind_all(query));
      while (MUST(old.step()))
        expected_messages.push_back({{"id", MUST(old.text(0))},
                                     {"session_id", MUST(old.text(1))},
                                     {"session_title", MUST(old.text(2))},
                                     {"role", MUST(old.text(3))},
                                     {"snippet", MUST(old.text(4))}});
    }
    json expected_passages = json::array();
    {
      auto old = MUST(db.prepare(kPassagesByBm25));
      MUST(old.bind_all(query));
      while (MUST(old.step()))
        expected_passages.push_back({{"doc_id", MUST(old.text(0))},
                                     {"doc_title", MUST(old.text(1))},
                                     {"page", old.int64(2)},
                                     {"snippet", MUST(old.text(3))}});
    }
    json r = find(text);
    // Whole arrays are compared, so order, ties, fields and snippets must all agree.
    EXPECT_EQ(r["messages"], expected_messages);
    EXPECT_EQ(r["passages"], expected_passages);
  }

  // The fixture does hold what the comparison is about: more equal best scores than fit,
  // with trashed sessions among them.
  int64_t tied =
      MUST(db.scalar_int("SELECT COUNT(*) FROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id "
                         "JOIN sessions s ON s.id = m.session_id WHERE msg_fts MATCH '\"empate\"*' "
                         "AND s.deleted_at IS NULL"));
  int64_t tied_in_trash =
      MUST(db.scalar_int("SELECT COUNT(*) FROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id "
                         "JOIN sessions s ON s.id = m.session_id WHERE msg_fts MATCH '\"empate\"*' "
                         "AND s.deleted_at IS NOT NULL"));
  // Six is the limit on messages. With no more ties than that, no tie would cross the cut and the
  // comparison above would say nothing about it.
  EXPECT_GT(tied, 6);
  EXPECT_GT(tied_in_trash, 0);
}

// Sessions and ideas are folded once and kept beside the connection: every change to them,
// through this connection or another, shows in the next search.
TEST_F(SearchDb, KeptFoldsFollowEveryChange) {
  std::string s = session("Ondas", "som");
  idea("n1", "Onda", "luz", 1);
  // These first searches matter: they make the folds be kept. Without them the later searches
  // would read the tables for the first time and could not show a stale value.
  ASSERT_EQ(ids(find("onda")["sessions"]), Words{s});
  ASSERT_EQ(ids(find("onda")["ideas"]), Words{"n1"});

  ASSERT_TRUE(app.json_call("session_update", {{"id", s}, {"patch", {{"title", "Marés"}}}}).ok());
  EXPECT_TRUE(find("onda")["sessions"].empty());
  EXPECT_EQ(find("mares")["sessions"][0], json({{"id", s}, {"title", "Marés"}, {"goal", "som"}}));

  // Plain SQL with no command involved, so noticing the change cannot depend on the commands
  // announcing it.
  ASSERT_TRUE(app.db_unlocked().run("UPDATE nodes SET label = 'Maré' WHERE id = 'n1'").ok());
  EXPECT_TRUE(find("onda")["ideas"].empty());
  EXPECT_EQ(ids(find("mare")["ideas"]), Words{"n1"});

  // Another connection's commit.
  {
    // A second connection to the same database file, closed at the end of the scope. Its
    // statements have no WHERE because one session and one idea exist.
    Db other = MUST(Db::open(app.data_dir() / "vardel.db"));
    ASSERT_TRUE(
        other.exec("UPDATE sessions SET goal = 'eco'; UPDATE nodes SET statement = 'eco'").ok());
  }
  // "eco" was written to the goal and the statement, so this also shows that the second text of
  // each row is searched, not just title and label.
  json eco = find("eco");
  EXPECT_EQ(ids(eco["sessions"]), Words{s});
  EXPECT_EQ(ids(eco["ideas"]), Words{"n1"});
  EXPECT_EQ(eco["sessions"][0]["goal"], "eco");

  // Two ways for a row to leave the results: the session remains stored but hidden, while the idea
  // is really deleted.
  ASSERT_TRUE(app.json_call("session_trash", {{"id", s}}).ok());
  EXPECT_TRUE(find("eco")["sessions"].empty());
  ASSERT_TRUE(app.db_unlocked().run("DELETE FROM nodes WHERE id = 'n1'").ok());
  EXPECT_TRUE(find("eco")["ideas"].empty());
}
