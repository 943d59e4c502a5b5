// The model stream end to end: llm_stream against the stand-in server, events on a channel.
#include <httplib.h>

#include <future>
#include <regex>
#include <thread>

#include "models/stream.h"
#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

using StreamTest = ModelsTest;

// The inner braces make `replies` an array with this one reply, whose steps the server plays in
// order.
json messages_reply(std::vector<json> steps) {
  return json{{"replies", {json{{"path", "/v1/messages"}, {"steps", std::move(steps)}}}}};
}

json delta_event(const std::string& text) {
  return json{{"type", "content_block_delta"},
              {"delta", json{{"type", "text_delta"}, {"text", text}}}};
}

// Accepts version 4 in lower case only: the third group starts with 4 and the fourth with 8, 9, a
// or b. `regex_match` must cover the whole string, so extra characters fail.
bool is_uuid(const std::string& s) {
  return std::regex_match(
      s, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

TEST_F(StreamTest, SignedInStreamAgainstTheServersOwnReply) {
  // No script is queued here, so the server answers with its own built-in reply.
  sign_up();
  auto ch = std::make_shared<WaitingChannel>();
  json request{{"provider_id", "anything"},
               {"model", "claude-haiku-5-5"},
               {"system", "S"},
               {"prompt", json{{"name", "tutor"}}},
               {"messages",
                {json{{"role", "user"}, {"content", {json{{"type", "text"}, {"text", "oi"}}}}}}}};
  std::string id = start_stream(ch, request);
  EXPECT_TRUE(is_uuid(id)) << id;
  ASSERT_TRUE(ch->wait_end());
  // The done event is posted before the task has finished its own cleanup, so the count of running
  // streams is settled only once the workers are idle.
  app.runtime.workers.wait_idle();
  EXPECT_EQ(json(ch->events()),
            json::parse(R"([{"type":"delta","text":"Olá"},{"type":"delta","text":", tudo"},)"
                        R"({"type":"delta","text":" bem?"},{"type":"usage","input":1200,)"
                        R"("output":350,"cache_read":3000,"cache_write":0},{"type":"done"}])"));
  EXPECT_EQ(running_streams(), 0u);

  json sent = server.requests().back();
  EXPECT_EQ(sent["target"], "/v1/messages");
  // The token travels in x-api-key alone, which is why the test also demands that no authorization
  // header is present.
  EXPECT_EQ(header(sent, "x-api-key"), *stored_token());
  EXPECT_EQ(header(sent, "anthropic-version"), "2023-06-01");
  EXPECT_EQ(header(sent, "content-type"), "application/json");
  EXPECT_EQ(header_count(sent, "authorization"), 0);
  EXPECT_EQ(header_count(sent, "expect"), 0);
  // Compared as text, so the order of members counts as well. The provider id is not sent on, the
  // prompt reference travels as `vardel_prompt`, and max_tokens and stream are added to what the
  // caller gave.
  EXPECT_EQ(sent["body"],
            R"({"max_tokens":4096,"messages":[{"content":[{"text":"oi","type":"text"}],)"
            R"("role":"user"}],"model":"claude-haiku-5-5","stream":true,"system":"S",)"
            R"("vardel_prompt":{"name":"tutor"}})");
}

TEST_F(StreamTest, LargeRequestBodiesAreSentWithoutWaitingForContinue) {
  store_token("tok_test");
  server.script(messages_reply({status_step(200), event_step(json{{"type", "message_stop"}})}));
  // 3 << 20 is 3145728 characters, a multiple of four and so well-formed base64.
  std::string image(3 << 20, 'A');  // a page image of a few megabytes, as base64
  json request{{"provider_id", "vardel"},
               {"model", "claude-haiku-5-5"},
               {"messages",
                {json{{"role", "user"},
                      {"content",
                       {json{{"type", "image"}, {"media_type", "image/png"}, {"data", image}}}}}}}};
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch, request);
  ASSERT_TRUE(ch->wait_end());
  EXPECT_EQ(ch->events().back()["type"], "done");
  json sent = server.requests().back();
  // With an Expect header a client may hold back the body until the server answers 100, which
  // would delay each large request.
  EXPECT_EQ(header_count(sent, "expect"), 0);
  // The body holds the image and the JSON around it, so a larger size shows that the image was not
  // cut short.
  EXPECT_GT(sent["body"].get<std::string>().size(), image.size());
}

TEST_F(StreamTest, EachDeltaArrivesBeforeTheReplyGoesOn) {
  store_token("tok_test");
  // The wait step holds the reply open after the first delta until the test releases it by name. A
  // client that gathered the whole body first would never post "primeiro", and the wait below
  // would fail.
  server.script(messages_reply({status_step(200), event_step(delta_event("primeiro")),
                                json{{"wait", "more"}}, event_step(delta_event("segundo")),
                                event_step(json{{"type", "message_stop"}})}));
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch);
  ASSERT_TRUE(ch->wait_until([](auto& ev) { return ev.size() == 1; }));
  EXPECT_EQ(ch->events()[0]["text"], "primeiro");
  server.release("more");
  ASSERT_TRUE(ch->wait_end());
  // Two deltas, then usage and done.
  EXPECT_EQ(ch->events().size(), 4u);
}

TEST_F(StreamTest, RefusalsOfTheBuiltInProvider) {
  store_token("tok_test");
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    std::string message;
  };
  // The message is taken out only when `error` is an object that holds one; with a plain string
  // there, as for 429, the whole body is the message. An empty body gives an empty message. The
  // literal with ff is split because the b after it would otherwise be read as part of the hex
  // escape.
  std::vector<Case> cases = {
      {401, "application/json",
       R"({"type":"error","error":{"type":"authentication_error","message":"Chave inválida"}})",
       "Chave inválida"},
      {500, "text/plain", "falhou feio", "falhou feio"},
      {429, "application/json", R"({"error":"slow down"})", R"({"error":"slow down"})"},
      {503, "text/plain", "", ""},
      {400, "text/plain",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {302, "text/plain", "moved", "moved"},  // redirects are not followed
  };
  for (const auto& c : cases) {
    json steps = {status_step(c.status, c.content_type)};
    // The target is a real address on the same server, so a redirect that was followed would leave
    // a request for /elsewhere, which the last loop of this test would find.
    if (c.status == 302) steps[0]["headers"]["Location"] = server.base() + "/elsewhere";
    // An empty body gets no send step at all, so the reply is the status and headers alone.
    if (!c.body.empty())
      steps.push_back(json{{"send_hex", [&] {
                              std::string hex;
                              // Hex carries bytes that are not valid UTF-8, which a JSON string
                              // cannot hold. The unsigned type matters: ff as a signed char would
                              // be formatted as a negative number.
                              for (unsigned char b : c.body) hex += fmt::format("{:02x}", b);
                              return hex;
                            }()}});
    server.script(messages_reply(steps));
    auto ch = std::make_shared<WaitingChannel>();
    start_stream(ch);
    ASSERT_TRUE(ch->wait_end()) << c.status;
    // One error is the entire stream: a refusal posts no usage and no done.
    EXPECT_EQ(json(ch->events()), json::array({json{{"type", "error"}, {"message", c.message}}}))
        << c.status;
  }
  app.runtime.workers.wait_idle();
  EXPECT_EQ(running_streams(), 0u);
  for (const auto& r : server.requests()) EXPECT_EQ(r["target"], "/v1/messages");
}

TEST_F(StreamTest, OtherProvidersGetTheStatusLine) {
  server.script(messages_reply(
      {status_step(401, "application/json"), send_step(R"({"error":{"message":"m"}})")}));
  auto ch = std::make_shared<WaitingChannel>();
  Provider other{"p1", "anthropic", "Outro", server.base() + "/", "k"};
  ChatRequest req = MUST(decode_chat_request(
      json{{"provider_id", "p1"}, {"model", "m"}, {"messages", json::array()}}));
  StreamControl control = make_stream_control();
  // Called directly and not through the command, so it runs on this thread and the events are
  // complete when it returns, with no wait needed.
  run_provider_stream(app.state(), "s1", app.state().client, other, req, ch, control);
  EXPECT_EQ(json(ch->events()),
            json::parse(R"([{"type":"error","message":"401 Unauthorized: m"}])"));

  server.script(messages_reply({status_step(599, "text/plain"), send_step("m")}));
  auto ch2 = std::make_shared<WaitingChannel>();
  run_provider_stream(app.state(), "s2", app.state().client, other, req, ch2,
                      make_stream_control());
  // 599 has no standard reason phrase, so a fixed text takes its place in the status line.
  EXPECT_EQ(ch2->events().at(0)["message"], "599 <unknown status code>: m");
}

TEST_F(StreamTest, FailuresInTheMiddleOfAReply) {
  store_token("tok_test");
  // A cut connection after one delta: the delta stays, then one stream error.
  server.script(
      messages_reply({status_step(200), event_step(delta_event("a")), json{{"cut", true}}}));
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch);
  ASSERT_TRUE(ch->wait_end());
  auto ev = ch->events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["text"], "a");
  EXPECT_EQ(ev[1]["type"], "error");
  // Only the prefix is compared, since the rest is the transport's own wording for the cut
  // connection.
  EXPECT_EQ(ev[1]["message"].get<std::string>().rfind("stream error: ", 0), 0u) << ev[1];

  // An error event after two deltas, with more lines behind it.
  server.script(messages_reply(
      {status_step(200), event_step(delta_event("a")), event_step(delta_event("b")),
       event_step(json::parse(
           R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")),
       event_step(delta_event("c")), event_step(json{{"type", "message_stop"}})}));
  auto ch2 = std::make_shared<WaitingChannel>();
  start_stream(ch2);
  ASSERT_TRUE(ch2->wait_end());
  // The delta "c" and the message_stop behind the error must leave no trace, even though the
  // server sends them.
  EXPECT_EQ(json(ch2->events()),
            json::parse(R"([{"type":"delta","text":"a"},{"type":"delta","text":"b"},)"
                        R"({"type":"error","message":"Overloaded"}])"));

  // A reply that ends cleanly without message_stop, and a server answering garbage.
  server.script(
      messages_reply({status_step(200), send_step("garbage\n\x01\x02 data\ndata: {nope\n")}));
  auto ch3 = std::make_shared<WaitingChannel>();
  start_stream(ch3);
  ASSERT_TRUE(ch3->wait_end());
  // Lines that are not data and data that is not JSON are skipped without an error. The clean end
  // of the body then closes the reply, with all counts at zero because no usage was ever read.
  EXPECT_EQ(json(ch3->events()),
            json::parse(R"([{"type":"usage","input":0,"output":0,"cache_read":0,"cache_write":0},)"
                        R"({"type":"done"}])"));
}

TEST_F(StreamTest, FinishesAtMessageStopWhileTheServerHoldsTheConnection) {
  store_token("tok_test");
  // The hang step keeps the body open after message_stop, so a client that waited for the end of
  // the body would not finish in time.
  server.script(messages_reply({status_step(200), event_step(delta_event("a")),
                                event_step(json{{"type", "message_stop"}}), json{{"hang", true}}}));
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch);
  ASSERT_TRUE(ch->wait_end());
  app.runtime.workers.wait_idle();  // the task closed its side and ended
  EXPECT_EQ(ch->events().back()["type"], "done");
  EXPECT_EQ(running_streams(), 0u);
}

// Streams whose replies end at the same moment, on threads of the server side by side, each end
// with their whole reply: nothing that answers them at once stops the others.
TEST_F(StreamTest, StreamsWhoseRepliesEndTogether) {
  store_token("tok_test");
  // `repeat` lets this one scripted reply answer all eight streams, and each of them stops at the
  // step that waits for "end".
  server.script({{"replies",
                  {json{{"path", "/v1/messages"},
                        {"repeat", true},
                        {"steps",
                         {status_step(200), event_step(delta_event("a")), json{{"wait", "end"}},
                          event_step(delta_event("b"))}}}}}});
  constexpr size_t kStreams = 8;
  std::vector<std::shared_ptr<WaitingChannel>> channels;
  for (size_t i = 0; i < kStreams; ++i) {
    channels.push_back(std::make_shared<WaitingChannel>());
    start_stream(channels.back());
  }
  // Each stream must have its first delta before the release. Otherwise a late one could miss the
  // shared moment, and the replies would not end together.
  for (auto& ch : channels) ASSERT_TRUE(ch->wait_until([](auto& ev) { return !ev.empty(); }));
  server.release("end");
  // Each body ends after its last delta: the stream finishes at the end of the body.
  json whole = json::parse(
      R"([{"type":"delta","text":"a"},{"type":"delta","text":"b"},{"type":"usage","input":0,)"
      R"("output":0,"cache_read":0,"cache_write":0},{"type":"done"}])");
  for (size_t i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(channels[i]->wait_end()) << i;
    EXPECT_EQ(json(channels[i]->events()), whole) << i;
  }
  app.runtime.workers.wait_idle();
  EXPECT_EQ(running_streams(), 0u);
}

TEST_F(StreamTest, RequestsThatCannotBeSent) {
  // In order: a port where nobody listens, an empty address, a scheme other than HTTP, an address
  // without a scheme, and a token whose line break would begin a second header.
  auto cases = std::vector<std::pair<std::string, std::string>>{
      {"http://127.0.0.1:" + std::to_string(closed_port()), "tok_test"},
      {"", "tok_test"},
      {"file:///etc", "tok_test"},
      {"127.0.0.1:1", "tok_test"},
      {server.base(), "tok\r\nX-Evil: 1"},
  };
  for (const auto& [base, token] : cases) {
    // The address is looked up when a stream starts, so changing the variable between passes is
    // enough to redirect the next one.
    setenv("VARDEL_SERVER", base.c_str(), 1);
    store_token(token);
    auto ch = std::make_shared<WaitingChannel>();
    std::string id = start_stream(ch);
    EXPECT_TRUE(is_uuid(id)) << base;
    ASSERT_TRUE(ch->wait_end()) << base;
    auto ev = ch->events();
    ASSERT_EQ(ev.size(), 1u) << base;
    std::string message = ev[0]["message"];
    // A request that cannot be sent still answers the command with an id; the failure arrives as
    // the stream's single event. Its text must not repeat the token, which the next check looks
    // for.
    EXPECT_EQ(message.rfind("request failed: ", 0), 0u) << message;
    EXPECT_EQ(message.find("Evil"), std::string::npos) << message;
  }
  app.runtime.workers.wait_idle();
  EXPECT_EQ(running_streams(), 0u);
  // The last case has the real server's address, so an empty list shows that its request was
  // stopped before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StreamTest, NoTokenNoStream) {
  // The first pass runs with no token stored and the second with an empty one, so the order
  // matters: once stored, the empty token stays.
  for (bool empty : {false, true}) {
    if (empty) store_token("");
    auto ch = std::make_shared<WaitingChannel>();
    auto r = app.json_call(
        "llm_stream",
        {{"request", json{{"provider_id", "vardel"}, {"model", "m"}, {"messages", json::array()}}},
         {"onEvent", app.channel_ref(ch)}});
    // The command itself fails, so the caller gets the message as its result and the channel stays
    // empty.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Entre na sua conta Vardel em Configurações para o tutor responder.");
    EXPECT_EQ(running_streams(), 0u);
    EXPECT_TRUE(ch->events().empty());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StreamTest, ArgumentErrorsStartNothing) {
  store_token("tok_test");
  auto ch = std::make_shared<WaitingChannel>();
  // The content is a string where a list of parts is expected. Decoding fails before any stream is
  // registered, so the error names the argument and no event is posted.
  auto bad = app.json_call(
      "llm_stream", {{"request", json{{"provider_id", "x"},
                                      {"model", "m"},
                                      {"messages", {json{{"role", "user"}, {"content", "oi"}}}}}},
                     {"onEvent", app.channel_ref(ch)}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `request` for command `llm_stream`: invalid type: string \"oi\", "
            "expected a sequence");
  auto no_channel = app.json_call(
      "llm_stream",
      {{"request", json{{"provider_id", "x"}, {"model", "m"}, {"messages", json::array()}}}});
  ASSERT_FALSE(no_channel.ok());
  EXPECT_EQ(no_channel.error(),
            "invalid args `onEvent` for command `llm_stream`: command llm_stream missing required "
            "key onEvent");
  EXPECT_EQ(running_streams(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

// A model server of the test's own on 127.0.0.1, for replies too large to script: it answers
// every request with `status` and the body that `piece_at` gives piece by piece (an empty piece
// ends it), and counts the bytes the client took before the body ended or the client left.
class LargeReplyServer {
 public:
  LargeReplyServer(int status, std::function<std::string(size_t offset)> piece_at)
      : piece_at_(std::move(piece_at)) {
    server_.Post("/v1/messages", [this, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_chunked_content_provider(
          "text/event-stream",
          [this](size_t, httplib::DataSink& sink) {
            // The offset comes from `sent_` and not from the library's own parameter, so what the
            // pieces are cut by and what the test reads later are the same number.
            std::string piece = piece_at_(sent_);
            if (piece.empty()) {
              sink.done();
              return true;
            }
            // A failed write means that the client has gone. Returning false ends the body, and
            // `sent_` is raised only after a write that succeeded.
            if (!sink.write(piece.data(), piece.size())) return false;
            sent_ += piece.size();
            return true;
          },
          [this](bool) { ended_.set_value(); });
    });
    // The client reads a piece only once it has handled the one before, which takes a while
    // in a sanitizer's build: the server waits for it rather than dropping the reply.
    server_.set_write_timeout(std::chrono::minutes(2));
    // Binding here, before the thread starts, makes the port known as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a connection waits in the backlog until the loop takes it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LargeReplyServer() {
    // `stop` makes the listening loop return so that the join can finish; destroying a thread that
    // is still joinable would end the whole program.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The bytes sent, once the body has ended or the client has gone.
  size_t sent_when_ended() {
    // May be called once per server, since a promise hands out its future only once. Waiting on it
    // also orders the server thread's last change to `sent_` before the read below, which is why a
    // plain number is enough.
    ended_.get_future().wait();
    return sent_;
  }

 private:
  std::function<std::string(size_t)> piece_at_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  size_t sent_ = 0;
  // Set when the body ends or the client leaves. A promise can be set only once and `sent_` is not
  // reset, so each instance is meant for a single request.
  std::promise<void> ended_;
};

constexpr size_t kPiece = 64 << 10;

// One line feed is enough here, because the reader posts a delta at the end of its data line and
// needs no blank line after it.
std::string delta_line(const std::string& text) {
  return "data: " + delta_event(text).dump() + "\n";
}

// A reply past a bound fails with its stream error as soon as it passes it: the deltas before
// stay posted, nothing follows the error, and the client stops reading (a line without end
// of 96 MiB, or a refusal of the same size, is left long before its end).
TEST_F(StreamTest, AReplyPastItsBoundsFailsAndIsLeft) {
  store_token("tok_test");
  const size_t endless = size_t{96} << 20;
  // Ends in the middle of a data line, so all that follows belongs to one line that never gets its
  // line feed.
  const std::string head = delta_line("a") + "data: ";
  struct Case {
    int status;
    std::string error;
    json events_before;
  } cases[] = {
      {200, reply_line_too_long_text(), json::parse(R"([{"type":"delta","text":"a"}])")},
      {500, reply_too_long_text(), json::array()},
  };
  // With status 200 the bytes are read as events, so "a" is posted and the bound of one line is
  // hit. With 500 the same bytes are the text of a refusal: no delta comes out of them, and the
  // bound of the whole reply applies.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LargeReplyServer big(c.status, [&](size_t offset) {
      if (offset < head.size()) return head.substr(offset);
      // The inner min keeps the unsigned subtraction from wrapping once `offset` reaches the end.
      // The result is then an empty piece, which ends the body.
      return std::string(std::min(kPiece, endless - std::min(endless, offset)), 'x');
    });
    setenv("VARDEL_SERVER", big.base().c_str(), 1);
    auto ch = std::make_shared<WaitingChannel>();
    start_stream(ch);
    ASSERT_TRUE(ch->wait_end());
    json expected = c.events_before;
    expected.push_back(json{{"type", "error"}, {"message", c.error}});
    EXPECT_EQ(json(ch->events()), expected);
    // Waits until the client has left. The limit is twice the bound, not the bound itself, because
    // bytes the client never read may already sit in socket buffers and count as sent.
    EXPECT_LT(big.sent_when_ended(), kMaxReplyBytes * 2);
    app.runtime.workers.wait_idle();
    EXPECT_EQ(running_streams(), 0u);
  }
}

// A reply as large as the bounds allow, its largest delta a whole line's bound, is read whole.
TEST_F(StreamTest, AReplyAtItsBoundsIsReadWhole) {
  store_token("tok_test");
  const std::string stop = "data: " + json{{"type", "message_stop"}}.dump() + "\n";
  std::string big_delta = delta_line("");
  // The 8 is the length of `"text":"`, so the filler lands just behind the opening quote. The size
  // of the empty line includes its line feed, hence the + 1 to reach the bound without it.
  big_delta.insert(big_delta.find(R"("text":")") + 8, kMaxReplyLineBytes + 1 - big_delta.size(),
                   'x');
  ASSERT_EQ(big_delta.size(), kMaxReplyLineBytes + 1);  // its line feed is not counted
  std::string body = delta_line("a") + big_delta;
  // Comment lines bring it to the bound.
  for (size_t filler = kMaxReplyBytes - body.size() - stop.size(); filler > 0;) {
    size_t n = std::min(kPiece, filler);
    // With 65537 bytes left, a full piece would leave 1, too few for a colon and a line feed;
    // taking 65535 leaves 2.
    if (filler - n == 1) --n;  // no line of one byte is left for the end
    body += ":" + std::string(n - 2, 'c') + "\n";
    filler -= n;
  }
  body += stop;
  ASSERT_EQ(body.size(), kMaxReplyBytes);
  LargeReplyServer big(200, [&](size_t offset) {
    // At the end of the body the empty string tells the server to finish; before that, `substr`
    // shortens the last piece by itself.
    return offset < body.size() ? body.substr(offset, kPiece) : std::string();
  });
  setenv("VARDEL_SERVER", big.base().c_str(), 1);
  auto ch = std::make_shared<WaitingChannel>();
  start_stream(ch);
  ASSERT_TRUE(ch->wait_end());
  auto ev = ch->events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0]["text"], "a");
  // The same number of characters as was inserted above, so the largest delta arrived without
  // losing any.
  EXPECT_EQ(ev[1]["text"].get<std::string>().size(),
            kMaxReplyLineBytes - delta_line("").size() + 1);
  EXPECT_EQ(ev[2]["type"], "usage");
  EXPECT_EQ(ev[3]["type"], "done");
  // Exactly the bound: the client took each byte and did not leave early, as it does in the test
  // before.
  EXPECT_EQ(big.sent_when_ended(), kMaxReplyBytes);
}

// The comparison is of text, so it fixes the order of members that parsed JSON would not show. An
// error writes its text under `message`, while a delta writes it under `text`.
TEST(StreamEventJson, DeclaredMemberOrder) {
  StreamEvent usage{StreamEvent::Type::Usage};
  usage.input = 1;
  usage.output = 2;
  usage.cache_read = 3;
  usage.cache_write = 4;
  EXPECT_EQ(write_stream_event_json(usage),
            R"({"type":"usage","input":1,"output":2,"cache_read":3,"cache_write":4})");
  EXPECT_EQ(write_stream_event_json(StreamEvent{StreamEvent::Type::Error, "x"}),
            R"({"type":"error","message":"x"})");
}

}  // namespace
}  // namespace vardel::testing
