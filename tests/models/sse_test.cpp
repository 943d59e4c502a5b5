/*
 * Feeds hand-written reply bytes to an SseReader and compares the events it posts with exact
 * expected values. `run` is the shared path for the tests that compare JSON text: it feeds the
 * pieces in order, stops when the reader wants no more, then reports the end of the body. The test
 * of the size bounds drives a reader itself, because it also has to watch how many bytes the
 * reader holds between pieces. No server or network takes part, so a failure here points at the
 * reading of lines and events alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "models/sse.h"

namespace vardel::testing {
namespace {

// Mixes the forms a reader must accept: `data:` with and without a blank, lines ended by a line
// feed or by the pair, a ping that posts nothing, and a delta after message_stop that must not
// show up in the events.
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

// Usage comes once, right before done, and joins two events: input 1200 and cache_read 3000 come
// from message_start, while the output count of 1 given there is replaced by the 350 of
// message_delta.
const char* kCanonicalEvents =
    R"([{"type":"delta","text":"Olá"},{"type":"delta","text":", tudo"},)"
    R"({"type":"delta","text":" bem?"},{"type":"usage","input":1200,"output":350,)"
    R"("cache_read":3000,"cache_write":0},{"type":"done"}])";

// Feeds `pieces` and answers the events as one JSON text in posting order.
std::string run(const std::vector<std::string>& pieces, bool end = true,
                ReplyForm form = ReplyForm::Messages) {
  // The text starts with the bracket alone, so a size above 1 means that an event was already
  // written and a comma is due.
  std::string out = "[";
  SseReader reader(form, [&](const StreamEvent& ev) {
    if (out.size() > 1) out += ",";
    out += write_stream_event_json(ev);
  });
  // A false answer from `feed` means that the reader wants no more bytes, so the remaining pieces
  // are dropped, as a client would leave the connection.
  for (const auto& p : pieces)
    if (!reader.feed(p)) break;
  // This runs even after `feed` has answered false, so the expected texts also show that it adds
  // nothing to a reply that has already ended.
  if (end) reader.end_of_body();
  return out + "]";
}

TEST(SseReader, CanonicalReplyWithEventsInDeclaredOrder) {
  EXPECT_EQ(run({kCanonical}), kCanonicalEvents);
}

// Lines may end in a line feed, a carriage return alone or both; a pair cut between two
// pieces still ends one line.
TEST(SseReader, SameEventsWhereverTheReplyIsCutAndHoweverItsLinesEnd) {
  auto ends_with = [](const char* end) {
    std::string out;
    // Only line feeds are replaced, so the pairs already in the text gain a second carriage
    // return: with "\r\n" they become "\r\r\n". That merely adds an empty line, which must not
    // change the events.
    for (char c : std::string(kCanonical)) c == '\n' ? out += end : out += c;
    return out;
  };
  for (const char* end : {"\n", "\r", "\r\n"}) {
    std::string whole = ends_with(end);
    // Both ends are included, so one of the two pieces is empty at the first and the last cut.
    // ASSERT stops at the first bad cut instead of reporting the same failure for each position.
    for (size_t cut = 0; cut <= whole.size(); ++cut)
      ASSERT_EQ(run({whole.substr(0, cut), whole.substr(cut)}), kCanonicalEvents) << cut;
    std::vector<std::string> bytes;
    // One byte per piece also cuts inside the two bytes of "á", so the text must be put together
    // again before it is read as UTF-8.
    for (char c : whole) bytes.emplace_back(1, c);
    EXPECT_EQ(run(bytes), kCanonicalEvents);
  }
}

TEST(SseReader, LineRules) {
  struct Case {
    const char* name;
    std::string body;
    // The events expected before the closing usage and done, with a trailing comma, because the
    // loop appends `usage0` directly behind them.
    const char* events;
  };
  const std::string stop = "data: {\"type\":\"message_stop\"}\n";
  // No case here sends a message_start, so all four counts stay at zero.
  const std::string usage0 =
      R"({"type":"usage","input":0,"output":0,"cache_read":0,"cache_write":0})";
  // The text goes into the JSON unescaped, which lets a case place ill-formed bytes inside the
  // string.
  auto delta = [](const char* t) {
    return std::string("data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"") + t +
           "\"}}\n";
  };
  // In the UTF-8 case, ff gives one U+FFFD, the cut sequence e3 80 gives one for both bytes, and
  // ed a0 80 gives three, since a0 may not follow ed and each byte then stands alone. In the
  // carriage return case, "\r\r\n" ends the data line and then one empty line.
  std::vector<Case> cases = {
      {"no data lines", "event: x\n: comment\n\n", ""},
      {"[DONE] finishes", delta("a") + "data:[DONE]\n" + delta("b"),
       R"({"type":"delta","text":"a"},)"},
      {"[DONE] after a blank", "data: [DONE]\n" + delta("b"), ""},
      {"[DONE] with a blank after it is skipped", "data: [DONE] \n" + delta("b"),
       R"({"type":"delta","text":"b"},)"},
      {"carriage returns before the line feed end blank lines",
       delta("a").insert(delta("a").size() - 1, "\r\r") + stop, R"({"type":"delta","text":"a"},)"},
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
    // Without a message_stop the end of the body closes the reply, so usage and done are expected
    // either way. The first case, with no events of its own, gives just those two.
    std::string expected = std::string("[") + c.events + usage0 + R"(,{"type":"done"}])";
    EXPECT_EQ(run({c.body}), expected) << c.name;
  }
}

TEST(SseReader, UsageCounters) {
  // The counts are spliced in as raw JSON text, so values such as 1.0 or 18446744073709551615
  // reach the parser exactly as written.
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
  // In the first case the second start sets input and both cache counts back to 0 but leaves
  // output at 9. In the second, -1 and 1.0 count as 0 and the later -3 leaves the earlier 2 in
  // place. In the third, three values above 1000000000 are held there, and the absent cache count
  // is 0.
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
  // An error ends the reply at once: no usage and no done follow it, and the message_stop behind
  // it posts nothing.
  EXPECT_EQ(run({two +
                 "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                 "\"message\":\"Overloaded\"}}\n" +
                 "data: {\"type\":\"message_stop\"}\n"}),
            R"([{"type":"delta","text":"a"},{"type":"delta","text":"b"},)"
            R"({"type":"error","message":"Overloaded"}])");
  // None of these lines has a type, so an `error` member is enough to fail the reply, even when it
  // is null. Without a string message inside it, the fixed text stands in.
  for (const char* err : {"\"text\"", "null", "{\"message\":5}", "{}"})
    EXPECT_EQ(run({std::string("data: {\"error\":") + err + "}\n"}),
              R"([{"type":"error","message":"provider error"}])")
        << err;
}

// A line and the whole reply are read up to their bounds and fail one byte past them, with the
// deltas before the failure posted and nothing after it; the unfinished line never holds more
// than its bound, however the reply is cut.
TEST(SseReader, BoundsOfOneReply) {
  const std::string head = "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"";
  const std::string tail = "\"}}";
  // A delta line of `bytes` bytes, its line feed not counted.
  auto delta_line = [&](size_t bytes) {
    // The frame takes 53 + 3 bytes, so `delta_line(100)` carries a text of 44. `bytes` must be at
    // least 56, or the unsigned subtraction wraps.
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail + "\n";
  };
  const std::string first = delta_line(100);
  const std::string stop = "data: {\"type\":\"message_stop\"}\n";
  // Comment lines of at most 1 MiB that bring the reply to `total` bytes with `first` before
  // them and `stop` after.
  auto reply_of = [&](size_t total) {
    std::string body = first;
    // `total` counts line feeds too, unlike the bound of a single line.
    size_t filler = total - first.size() - stop.size();
    while (filler > 0) {
      size_t n = std::min<size_t>(filler, size_t{1} << 20);
      // A comment line needs two bytes, its colon and its line feed. With 1048577 bytes left, a
      // full line would leave 1, so it takes 1048575 and leaves 2 for ":\n".
      if (filler - n == 1) --n;  // no line of one byte is left for the end
      body += ":" + std::string(n - 2, 'c') + "\n";
      filler -= n;
    }
    return body + stop;
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<size_t> deltas;  // the sizes of the deltas posted, in order
    std::string end;             // "done" or the error's message
  };
  const size_t at_bound_text = kMaxReplyLineBytes - head.size() - tail.size();
  const std::vector<Case> cases = {
      {"a line at its bound",
       first + delta_line(kMaxReplyLineBytes) + stop,
       {100 - head.size() - tail.size(), at_bound_text},
       "done"},
      {"a line one byte past it",
       first + delta_line(kMaxReplyLineBytes + 1) + stop,
       {100 - head.size() - tail.size()},
       reply_line_too_long_text()},
      {"a line that never ends",
       first + head + std::string(kMaxReplyLineBytes * 2, 'x'),
       {100 - head.size() - tail.size()},
       reply_line_too_long_text()},
      {"a reply at its bound", reply_of(kMaxReplyBytes), {100 - head.size() - tail.size()}, "done"},
      {"a reply one byte past it",
       reply_of(kMaxReplyBytes + 1),
       {100 - head.size() - tail.size()},
       reply_too_long_text()},
  };
  for (const auto& c : cases) {
    // Small pieces make the reader gather a line over many calls, while the whole body at once
    // hands it lines longer than it may hold.
    for (size_t piece : {size_t{16384}, c.body.size()}) {
      SCOPED_TRACE(fmt::format("{}, pieces of {} bytes", c.name, piece));
      std::vector<StreamEvent> events;
      SseReader reader(ReplyForm::Messages, [&](const StreamEvent& ev) { events.push_back(ev); });
      size_t held = 0;
      for (size_t at = 0; at < c.body.size(); at += piece) {
        bool more = reader.feed(std::string_view(c.body).substr(at, piece));
        // Measured before the break, so the state left by a failing `feed` counts as well.
        held = std::max(held, reader.held_bytes());
        if (!more) break;
      }
      reader.end_of_body();
      EXPECT_LE(held, kMaxReplyLineBytes);
      ASSERT_FALSE(events.empty());
      std::vector<size_t> deltas;
      for (const auto& ev : events)
        if (ev.type == StreamEvent::Type::Delta) deltas.push_back(ev.text.size());
      EXPECT_EQ(deltas, c.deltas);
      const StreamEvent& last = events.back();
      if (c.end == "done") {
        EXPECT_EQ(last.type, StreamEvent::Type::Done);
      } else {
        EXPECT_EQ(last.type, StreamEvent::Type::Error);
        EXPECT_EQ(last.text, c.end);
        EXPECT_EQ(events.size(), c.deltas.size() + 1);  // no usage, no done
      }
    }
  }
  // The cases above compare with these same functions, so the wording itself is pinned here.
  EXPECT_EQ(reply_line_too_long_text(), "stream error: a line of the reply is longer than 4 MiB");
  EXPECT_EQ(reply_too_long_text(), "stream error: the reply is longer than 32 MiB");
}

TEST(SseReader, ChatCompletionsForm) {
  std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Oi\"}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":4}}\n"
      "data: [DONE]\n";
  // An empty content posts no delta in this form, whereas the Messages form posts an empty one.
  // Usage comes from the chunk without choices: prompt_tokens gives input 10 and completion_tokens
  // gives output 4.
  EXPECT_EQ(run({body}, true, ReplyForm::ChatCompletions),
            R"([{"type":"delta","text":"Oi"},)"
            R"({"type":"usage","input":10,"output":4,"cache_read":0,"cache_write":0},)"
            R"({"type":"done"}])");
}

}  // namespace
}  // namespace vardel::testing
