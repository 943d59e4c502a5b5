// The command table, the argument decoder's texts, the task boundary and the database lock.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "app/commands.h"
#include "base/files.h"
#include "tests/support/must.h"
#include "tests/support/test_app.h"

using namespace vardel;
using namespace vardel::testing;

TEST(Dispatch, TableNamesAreUnique) {
  std::set<std::string_view> names;
  for (const auto& e : command_table()) {
    // The set refuses a name it already holds, so the second of two equal entries is the one
    // reported.
    EXPECT_TRUE(names.insert(e.name).second) << e.name << " is in the table twice";
    EXPECT_NE(e.handler, nullptr) << e.name;
  }
}

// Every command of the table is reachable from the page: its bindings name it as a string.
TEST(Dispatch, EveryCommandIsBoundByTheInterface) {
  auto read = read_file(VARDEL_UI_BINDINGS);
  // Without the bindings file there is nothing to compare with, so the test is skipped, not
  // failed.
  if (!read) GTEST_SKIP() << "no interface bindings at " VARDEL_UI_BINDINGS ": " << read.error();
  const std::string bindings = MUST(std::move(read));
  for (const auto& e : command_table()) {
    bool bound = false;
    // The name must stand between two equal quotes of one of the three kinds JavaScript allows.
    // Including both quotes keeps a name that is only the start of a longer one from counting as
    // bound.
    for (char quote : {'"', '\'', '`'})
      bound = bound || bindings.find(quote + std::string(e.name) + quote) != std::string::npos;
    EXPECT_TRUE(bound) << e.name << " has no binding in " VARDEL_UI_BINDINGS;
  }
}

TEST(Dispatch, ArgumentErrorTexts) {
  TestApp app;
  // Each case expects the whole error text, since the page receives it as it stands. Names are
  // matched exactly, so a capital or a trailing blank makes an unknown command. A u8 takes 0 to
  // 255, which refuses 300 and -1 as values, while the string "3" is refused by type and not
  // converted. 9223372036854775808 is 2^63, one above the largest i64. An array of arguments has
  // no named members, so it reads as a missing key. In the last case {1} builds a JSON array,
  // hence "sequence".
  struct Case {
    const char* command;
    json args;
    const char* expected;
  } cases[] = {
      {"Settings_get", json::object(), "Command Settings_get not found"},
      {"settings_get ", json::object(), "Command settings_get  not found"},
      {"message_add",
       {{"role", "user"}, {"body", {}}},
       "invalid args `sessionId` for command `message_add`: command message_add missing "
       "required key sessionId"},
      {"message_add", json::array(),
       "invalid args `sessionId` for command `message_add`: command message_add missing "
       "required key sessionId"},
      {"review_grade",
       {{"nodeId", "n"}, {"rating", 300}},
       "invalid args `rating` for command `review_grade`: invalid value: integer `300`, "
       "expected u8"},
      {"review_grade",
       {{"nodeId", "n"}, {"rating", -1}},
       "invalid args `rating` for command `review_grade`: invalid value: integer `-1`, "
       "expected u8"},
      {"review_grade",
       {{"nodeId", "n"}, {"rating", "3"}},
       "invalid args `rating` for command `review_grade`: invalid type: string \"3\", "
       "expected u8"},
      {"activity",
       {{"offsetMin", 90.5}, {"today", "t"}, {"since", "s"}},
       "invalid args `offsetMin` for command `activity`: invalid type: floating point `90.5`, "
       "expected i64"},
      {"reviews_due",
       {{"until", 9223372036854775808ull}, {"limit", 1}},
       "invalid args `until` for command `reviews_due`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"open_url",
       {{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"session_get",
       {{"id", 5}},
       "invalid args `id` for command `session_get`: invalid type: integer `5`, expected a "
       "string"},
      {"remind",
       {{"title", "t"}, {"body", {1}}},
       "invalid args `body` for command `remind`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.command, c.args);
    // Asserted first, because the error text is only there to compare when the call failed.
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.expected) << c.command;
  }
  // A bytes payload carries no named arguments, so the first one the command asks for is refused,
  // with a text that differs from that of a missing key.
  auto raw = app.call_raw("session_get", "bytes", {});
  EXPECT_EQ(raw.error(),
            "invalid args `id` for command `session_get`: command session_get expected a value "
            "for key id but the IPC call used a bytes payload");
}

TEST(Dispatch, TasksRunOffTheCallerAndAnswerOnce) {
  TestApp app;
  Dispatcher dispatcher(app.state(), command_table());
  Call call;
  call.command = "settings_get";
  call.args = json::object();
  // Carries the answer and the thread that gave it back to this one. A promise can be set only
  // once, so a second answer would throw inside the callback.
  std::promise<std::pair<Result<Reply>, std::thread::id>> answered;
  ASSERT_TRUE(dispatcher.dispatch(std::move(call), [&](Result<Reply> r) {
    answered.set_value({std::move(r), std::this_thread::get_id()});
  }));
  // Blocks until the callback has run, which also keeps the promise it refers to alive long
  // enough.
  auto [reply, thread] = answered.get_future().get();
  EXPECT_TRUE(reply.ok());
  EXPECT_NE(thread, std::this_thread::get_id());

  Call unknown;
  unknown.command = "nope";
  // An unknown command is refused by the return value alone; the callback must not run as well, or
  // the caller would be answered twice.
  EXPECT_FALSE(dispatcher.dispatch(std::move(unknown), [](Result<Reply>) { FAIL(); }));
}

namespace {
// A command body that fails by throwing while it holds the database lock.
Result<Reply> throwing_body(AppState& state, Args&) {
  // The guard is still alive when the exception unwinds through this frame, which is the situation
  // the next test needs.
  auto db = TRY(lock_db(state));
  throw std::runtime_error("disk on fire");
}
}  // namespace

TEST(Dispatch, ThrowingBodyPoisonsOnlyTheDatabase) {
  TestApp app;
  Dispatcher dispatcher(app.state(), command_table());
  Call call;
  call.command = "explode";
  call.args = json::object();
  // The body is handed in directly, so "explode" need not be in the command table; its name only
  // turns up in the error text. The exception comes back as an ordinary error result and does not
  // escape to the caller.
  auto r = dispatcher.run(call, throwing_body);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "internal error in explode: disk on fire");

  // Both a read and a write are refused from now on: a body that died holding the lock may have
  // left its work half done.
  EXPECT_EQ(app.call("settings_get").error(), "database lock poisoned");
  EXPECT_EQ(app.call("settings_save",
                     {{"settings", {{"providers", json::array()}, {"teacher", {"vardel", "m"}}}}})
                .error(),
            "database lock poisoned");
  // A command that does not use the database still works, so the damage stays with the lock and
  // does not spread to the whole application.
  EXPECT_TRUE(app.call("open_url", {{"url", "https://example.org"}}).ok());
}

// Sixteen saves are dispatched without waiting for one another, so they compete for the database
// lock. Each must succeed; which one is stored last is left open.
TEST(Dispatch, ConcurrentWritersRunOneAfterTheOther) {
  TestApp app;
  Dispatcher dispatcher(app.state(), command_table());
  constexpr int kCalls = 16;
  // Sized once and never resized, because the callbacks hold a reference to it and each fills the
  // slot of its own index.
  std::vector<std::promise<Result<Reply>>> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    Call c;
    c.command = "settings_save";
    c.args = json{{"settings",
                   {{"providers", json::array()},
                    {"teacher", {{"provider_id", "vardel"}, {"model", std::to_string(i)}}}}}};
    ASSERT_TRUE(dispatcher.dispatch(
        std::move(c), [&answers, i](Result<Reply> r) { answers[i].set_value(std::move(r)); }));
  }
  // Waits in index order whatever order the tasks finish in. Collecting every answer also ensures
  // that no callback still needs the vector when the test returns.
  for (auto& a : answers) {
    auto r = a.get_future().get();
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

TEST(Dispatch, ArgumentTextIsBoundedInDepthBeforeItIsParsed) {
  // Builds arrays nested to the given depth: 2 gives "[[]]".
  auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {nest(kJsonDepthLimit), true},
      {nest(kJsonDepthLimit + 1), false},
      {std::string(kJsonDepthLimit, '{'), true},  // unclosed: left to the parser
      {R"(["[[[[", "\"[[[["])", true},            // brackets inside strings do not count
      {std::string(100000, '['), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_text_within_depth(c.text), c.within) << c.text.substr(0, 40);

  // The shell's way in: the object of arguments is one level above its values.
  EXPECT_EQ(MUST(parse_call_args("")).value, json::object());
  // A value nested to the full limit passes although the surrounding object makes the text one
  // level deeper. The size of 1 is that of the outermost array, which holds the next one.
  EXPECT_EQ(MUST(parse_call_args(R"({"body":)" + nest(kJsonDepthLimit) + "}")).value["body"].size(),
            1u);
  // One level too many and a million levels get the same refusal; the second would strain a parser
  // that recurses per level, so the depth has to be settled before parsing.
  for (const std::string& deep :
       {R"({"body":)" + nest(kJsonDepthLimit + 1) + "}", R"({"body":)" + nest(1'000'000) + "}"})
    EXPECT_EQ(parse_call_args(deep).error(),
              "command arguments hold a value nested deeper than 256 levels");
  // Well-formed JSON of the wrong kind and broken text share one message.
  EXPECT_EQ(parse_call_args("[1]").error(), "command arguments are not a JSON object");
  EXPECT_EQ(parse_call_args("{").error(), "command arguments are not a JSON object");
  // The general parser has its own wording for the limit, and the variant below reports it as a
  // discarded value instead of an error.
  EXPECT_EQ(parse_json(nest(1'000'000)).error(), "JSON nested deeper than 256 levels");
  EXPECT_TRUE(parse_json_or_discarded(nest(kJsonDepthLimit + 1)).is_discarded());
}

TEST(Dispatch, TheArgumentParseNotesMembersGivenTwice) {
  // The value keeps the last of a repeated member; the notes say which object repeated what.
  ParsedJson p = MUST(parse_call_args(
      R"({"x":{"b":1,"c":1,"b":2,"c":3,"b":4},"y":[{"d":1},{"d":1,"d":[2]}],"z":{"e":{"f":1}}})"));
  EXPECT_EQ(p.value,
            json::parse(R"({"x":{"b":4,"c":3},"y":[{"d":1},{"d":[2]}],"z":{"e":{"f":1}}})"));
  ParsedJson moved = std::move(p);  // the notes follow the value's objects, not its address
  const json& v = moved.value;
  // The order of the notes matters, and a member is noted once for each repetition, not once in
  // all.
  EXPECT_EQ(
      std::vector<std::string>(moved.repeated.in(v["x"]).begin(), moved.repeated.in(v["x"]).end()),
      (std::vector<std::string>{"b", "c", "b"}));
  // Notes belong to the object that repeated a member, not to those around or beside it: the
  // second element of y has one, while the root, the first element and the nested e have none.
  EXPECT_EQ(moved.repeated.in(v["y"][1]).size(), 1u);
  EXPECT_TRUE(moved.repeated.in(v).empty());
  EXPECT_TRUE(moved.repeated.in(v["y"][0]).empty());
  EXPECT_TRUE(moved.repeated.in(v["z"]["e"]).empty());

  // A member given again drops the earlier value and what was noted inside it: the object
  // that replaces it repeated nothing.
  for (const char* text : {R"({"a":{"k":1,"k":2},"a":{"m":{"n":1}}})",
                           R"({"a":[{"k":1,"k":2}],"a":[{"m":1}],"b":{"o":1}})"}) {
    ParsedJson r = MUST(parse_call_args(text));
    EXPECT_EQ(r.value, json::parse(text)) << text;
    // The root's single note is for "a" itself, given twice.
    EXPECT_EQ(r.repeated.in(r.value).size(), 1u) << text;
    // The first text holds the object directly and the second inside an array; either way this is
    // the replacement, which must not inherit the note about k.
    const json& a = r.value["a"].is_array() ? r.value["a"][0] : r.value["a"];
    EXPECT_TRUE(r.repeated.in(a).empty()) << text;
  }
  // The same name in an outer and an inner object is no repetition.
  EXPECT_TRUE(MUST(parse_call_args(R"({"a":1,"b":{"a":1}})")).repeated.empty());
  // Refusals read as those of the plain parse.
  EXPECT_EQ(parse_json_noting_repeats("{").error(), parse_json("{").error());
  // Covers text that ends too early and text with something left over after a complete value.
  EXPECT_EQ(parse_json_noting_repeats("[1] 2").error(), parse_json("[1] 2").error());
}

// Every record decoded from the arguments refuses one of its members given twice, wrapped like
// every argument error; free-form values inside them keep the last member, as members of other
// names are ignored, repeated or not.
TEST(Dispatch, RecordsRefuseAMemberGivenTwice) {
  // The arguments are written as text because a json value cannot hold a member twice: the
  // repetition would be lost before the decoder saw it.
  TestApp app;
  const std::string provider =
      R"({"id":"p","kind":"openai","name":"P","base_url":"http://127.0.0.1:1"})";
  const std::string teacher = R"({"provider_id":"vardel","model":"m"})";
  // Left open after "messages", so that each case supplies the list and closes the object.
  const std::string request_head = R"({"provider_id":"vardel","model":"m","messages":)";
  // The refusals reach records at several depths: the argument itself, list elements such as
  // providers and nodes, and for llm_stream the parts inside a message. The two accepted cases
  // repeat members only in the tutor value, in the outline and under the unknown name "other".
  struct Case {
    const char* command;
    std::string args;
    std::string error;  // empty: accepted
  } cases[] = {
      {"settings_save",
       R"({"settings":{"providers":[],"teacher":)" + teacher + R"(,"teacher":)" + teacher + "}}",
       "invalid args `settings` for command `settings_save`: duplicate field `teacher`"},
      {"settings_save",
       R"({"settings":{"providers":[{"id":"p","id":"q","kind":"openai","name":"P","base_url":""}],)"
       R"("teacher":)" +
           teacher + "}}",
       "invalid args `settings` for command `settings_save`: duplicate field `id`"},
      {"settings_save",
       R"({"settings":{"providers":[],"teacher":{"provider_id":"vardel","model":"m","model":"n"}}})",
       "invalid args `settings` for command `settings_save`: duplicate field `model`"},
      {"settings_save",
       R"({"settings":{"providers":[)" + provider + R"(],"teacher":)" + teacher +
           R"(,"other":1,"other":2,"tutor":{"voice":"a","voice":"b"}}})",
       ""},
      {"graph_upsert",
       R"({"nodes":[{"id":"a","label":"L","statement":"S","created_at":1,"created_at":2}],"edges":[]})",
       "invalid args `nodes` for command `graph_upsert`: duplicate field `created_at`"},
      {"graph_upsert", R"({"nodes":[],"edges":[{"src":"a","dst":"b","dst":"c"}]})",
       "invalid args `edges` for command `graph_upsert`: duplicate field `dst`"},
      {"session_update", R"({"id":"s","patch":{"title":"a","title":"b"}})",
       "invalid args `patch` for command `session_update`: duplicate field `title`"},
      {"doc_create",
       R"({"input":{"title":"t","file_name":"f","pages":["a"],"pages":["b"],"outline":[]}})",
       "invalid args `input` for command `doc_create`: duplicate field `pages`"},
      {"doc_create",
       R"({"input":{"title":"t","file_name":"f.pdf","pages":["a"],"outline":[{"page":1,"page":2}]}})",
       ""},
      {"llm_stream", R"({"request":)" + request_head + R"([],"model":"n"},"onEvent":0})",
       "invalid args `request` for command `llm_stream`: duplicate field `model`"},
      {"llm_stream",
       R"({"request":)" + request_head +
           R"([{"role":"user","role":"assistant","content":[]}]},"onEvent":0})",
       "invalid args `request` for command `llm_stream`: duplicate field `role`"},
      {"llm_stream",
       R"({"request":)" + request_head +
           R"([{"role":"user","content":[{"type":"text","text":"a","type":"image"}]}]},"onEvent":0})",
       "invalid args `request` for command `llm_stream`: duplicate field `type`"},
      {"llm_stream",
       R"({"request":)" + request_head +
           R"([{"role":"user","content":[{"type":"text","text":"a","cache":true,"cache":false}]}]},"onEvent":0})",
       "invalid args `request` for command `llm_stream`: duplicate field `cache`"},
      {"llm_stream",
       R"({"request":)" + request_head +
           R"([{"role":"user","content":[{"type":"image","media_type":"image/png","data":"","data":""}]}]},"onEvent":0})",
       "invalid args `request` for command `llm_stream`: duplicate field `data`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = app.json_call_text(c.command, c.args);
    // An empty expected text stands for success, so accepted and refused calls can share one table
    // and one application.
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The free-form values were kept with their last member.
  EXPECT_EQ(MUST(app.json_call("settings_get"))["tutor"], json::parse(R"({"voice":"b"})"));
  auto docs = MUST(app.json_call("docs_list"));
  // One document for two doc_create calls: the one refused for its repeated pages left no row.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["outline"], json::parse(R"([{"page":2}])"));
}
