#include <gtest/gtest.h>

#include "models/sse.h"

namespace vardel::testing {
namespace {

const char* kCanonical =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":1200,"
    "\"cache_read_input_tokens\":3000,\"cache_creation_input_tokens\":0,\"output_tokens\":1}}}\n"
    "\n"
    "event: ping\ndata: {\"type\":\"ping\"}\n\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Olá\"}}\n\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\", tudo\"}}\r\n\r\n"
    "data:{\"type\":\"content_block_delta\",\"delta\":{\"text\":\" bem?\"}}\n\n"
    "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":350}}\n\n"
    "data: {\"type\":\"message_stop\"}\n\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"after the end\"}}\n\n";

const char* kCanonicalEvents =
    R"([{"type":"delta","text":"Olá"},{"type":"delta","text":", tudo"},)"
    R"({"type":"delta","text":" bem?"},{"type":"usage","input":1200,"output":350,)"
    R"("cache_read":3000,"cache_write":0},{"type":"done"}])";

// Feeds `pieces` and answers the events as one JSON text in posting order.
std::string run(const std::vector<std::string>& pieces, bool end = true,
                ReplyForm form = ReplyForm::Messages) {
  std::string out = "[";
  SseReader reader(form, [&](const StreamEvent& ev) {
    if (out.size() > 1) out += ",";
    out += write_stream_event_json(ev);
  });
  for (const auto& p : pieces)
    if (!reader.feed(p)) break;
  if (end) reader.end_of_body();
  return out + "]";
}

TEST(SseReader, CanonicalReplyWithEventsInDeclaredOrder) {
  EXPECT_EQ(run({kCanonical}), kCanonicalEvents);
}

TEST(SseReader, SameEventsWhereverTheReplyIsCut) {
  std::string whole = kCanonical;
  for (size_t cut = 0; cut <= whole.size(); ++cut)
    ASSERT_EQ(run({whole.substr(0, cut), whole.substr(cut)}), kCanonicalEvents) << cut;
  std::vector<std::string> bytes;
  for (char c : whole) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), kCanonicalEvents);
}

TEST(SseReader, LineRules) {
  struct Case {
    const char* name;
    std::string body;
    const char* events;
  };
  const std::string stop = "data: {\"type\":\"message_stop\"}\n";
  const std::string usage0 =
      R"({"type":"usage","input":0,"output":0,"cache_read":0,"cache_write":0})";
  auto delta = [](const char* t) {
    return std::string("data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"") + t +
           "\"}}\n";
  };
  std::vector<Case> cases = {
      {"no data lines", "event: x\n: comment\n\n", ""},
      {"[DONE] finishes", delta("a") + "data:[DONE]\n" + delta("b"),
       R"({"type":"delta","text":"a"},)"},
      {"[DONE] after a blank", "data: [DONE]\n" + delta("b"), ""},
      {"[DONE] with a blank after it is skipped", "data: [DONE] \n" + delta("b"),
       R"({"type":"delta","text":"b"},)"},
      {"carriage returns stripped", delta("a").insert(delta("a").size() - 1, "\r\r") + stop,
       R"({"type":"delta","text":"a"},)"},
      // Each maximal ill-formed subpart becomes one U+FFFD; the rest of the delta stays.
      {"invalid UTF-8 repaired", delta("a\xff b\xe3\x80 c\xed\xa0\x80"),
       "{\"type\":\"delta\",\"text\":\"a\xef\xbf\xbd b\xef\xbf\xbd c"
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"},"},
      {"not a data line", "data :x\nDATA: {\"error\":1}\nid: 3\n", ""},
      {"Unicode space before the JSON",
       "data:\xc2\xa0\xe3\x80\x80{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"x\"}}\n",
       R"({"type":"delta","text":"x"},)"},
      {"empty delta posted", delta(""), R"({"type":"delta","text":""},)"},
      {"other delta kinds skipped",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\"}}\n", ""},
      {"last line without a line feed is not read",
       delta("a") + "data: {\"type\":\"message_stop\"}", R"({"type":"delta","text":"a"},)"},
  };
  for (const auto& c : cases) {
    std::string expected = std::string("[") + c.events + usage0 + R"(,{"type":"done"}])";
    EXPECT_EQ(run({c.body}), expected) << c.name;
  }
}

TEST(SseReader, UsageCounters) {
  auto start = [](const char* usage) {
    return std::string("data: {\"type\":\"message_start\",\"message\":{\"usage\":") + usage +
           "}}\n";
  };
  auto output = [](const char* tokens) {
    return std::string("data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":") + tokens +
           "}}\n";
  };
  struct Case {
    const char* name;
    std::string body;
    const char* usage;  // the usage event's counts
  };
  const std::vector<Case> cases = {
      {"a second start without usage resets; a delta without usage keeps the output count",
       start(R"({"input_tokens":5,"cache_read_input_tokens":6,"cache_creation_input_tokens":7})") +
           output("9") + "data: {\"type\":\"message_delta\"}\n" +
           "data: {\"type\":\"message_start\",\"message\":{}}\n",
       R"("input":0,"output":9,"cache_read":0,"cache_write":0)"},
      {"negative and fractional counts are not counts",
       start(
           R"({"input_tokens":-1,"cache_read_input_tokens":1.0,"cache_creation_input_tokens":4})") +
           output("2") + output("-3"),
       R"("input":0,"output":2,"cache_read":0,"cache_write":4)"},
      {"counts beyond any reply's size are held at the largest token count",
       start(R"({"input_tokens":18446744073709551615,"cache_read_input_tokens":1000000001})") +
           output("9223372036854775808"),
       R"("input":1000000000,"output":1000000000,"cache_read":1000000000,"cache_write":0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run({c.body}),
              std::string(R"([{"type":"usage",)") + c.usage + R"(},{"type":"done"}])")
        << c.name;
}

TEST(SseReader, ErrorObjects) {
  std::string two =
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\"}}\n"
      "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"b\"}}\n";
  EXPECT_EQ(run({two +
                 "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                 "\"message\":\"Overloaded\"}}\n" +
                 "data: {\"type\":\"message_stop\"}\n"}),
            R"([{"type":"delta","text":"a"},{"type":"delta","text":"b"},)"
            R"({"type":"error","message":"Overloaded"}])");
  for (const char* err : {"\"text\"", "null", "{\"message\":5}", "{}"})
    EXPECT_EQ(run({std::string("data: {\"error\":") + err + "}\n"}),
              R"([{"type":"error","message":"provider error"}])")
        << err;
}

TEST(SseReader, ChatCompletionsForm) {
  std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Oi\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":4}}\n"
      "data: [DONE]\n";
  EXPECT_EQ(run({body}, true, ReplyForm::ChatCompletions),
            R"([{"type":"delta","text":"Oi"},)"
            R"({"type":"usage","input":10,"output":4,"cache_read":0,"cache_write":0},)"
            R"({"type":"done"}])");
}

}  // namespace
}  // namespace vardel::testing
