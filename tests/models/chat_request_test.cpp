/*
 * Checks how the JSON of a chat request is decoded into a ChatRequest and how that struct is
 * turned into the body for a model server. Each test starts from minimal() and changes what it
 * needs, either in the JSON before decoding or in the struct after it. The functions are called
 * directly, with no application or server running. Refusals are compared by their full error text
 * and the main bodies as dumped text, so a change in wording or member order fails here.
 */
#include <gtest/gtest.h>

#include "models/chat_request.h"
#include "models/stream.h"
#include "tests/models/fixture.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

// Returns a new object on each call, so one case's changes can't leak into the next. Removing
// model or messages makes the request refused, as the cases below show.
json minimal() {
  return json{{"provider_id", "x"}, {"model", "m"}, {"messages", json::array()}};
}

TEST(ChatRequestDecoding, DefaultsOfAMinimalRequest) {
  auto r = decode_chat_request(minimal());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->system, "");
  EXPECT_FALSE(r->prompt.has_value());
  EXPECT_EQ(r->max_tokens, 4096u);
  EXPECT_FALSE(r->cache_system);
  json with_null = minimal();
  with_null["prompt"] = nullptr;
  // A null prompt counts as no prompt. This leniency is not general: a null system or a null cache
  // is refused below.
  EXPECT_FALSE(decode_chat_request(with_null)->prompt.has_value());
}

TEST(ChatRequestDecoding, RefusalsAndAcceptances) {
  // Each change is applied to a new minimal request, so the expected error comes from that one
  // change.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;  // nullptr: accepted
  };
  // Takes content of any JSON shape, so the cases can also build messages that must be refused.
  auto msg = [](json content) { return json{{"role", "user"}, {"content", content}}; };
  // Near neighbours mark the limits: an absent cache is accepted but a null one is not, and
  // 4294967296 is one more than a u32 can hold. A fraction is reported as a wrong type, a number
  // out of range as a wrong value. Unknown members pass.
  std::vector<Case> cases = {
      {"content as text", [&](json& r) { r["messages"] = {msg("hi")}; },
       "invalid type: string \"hi\", expected a sequence"},
      {"empty content", [&](json& r) { r["messages"] = {msg(json::array())}; }, nullptr},
      {"cache null",
       [&](json& r) {
         r["messages"] = {msg({json{{"type", "text"}, {"text", "a"}, {"cache", nullptr}}})};
       },
       "invalid type: null, expected a boolean"},
      {"cache absent",
       [&](json& r) {
         r["messages"] = {msg({json{{"type", "text"}, {"text", "a"}}})};
       },
       nullptr},
      {"audio part",
       [&](json& r) {
         r["messages"] = {msg({json{{"type", "audio"}, {"data", "x"}}})};
       },
       "unknown variant `audio`, expected `text` or `image`"},
      {"no tag",
       [&](json& r) {
         r["messages"] = {msg({json{{"text", "a"}}})};
       },
       "missing field `type`"},
      {"image without data",
       [&](json& r) {
         r["messages"] = {msg({json{{"type", "image"}, {"media_type", "a"}}})};
       },
       "missing field `data`"},
      {"no model", [](json& r) { r.erase("model"); }, "missing field `model`"},
      {"no messages", [](json& r) { r.erase("messages"); }, "missing field `messages`"},
      {"negative max_tokens", [](json& r) { r["max_tokens"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"max_tokens beyond u32", [](json& r) { r["max_tokens"] = 4294967296ULL; },
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional max_tokens", [](json& r) { r["max_tokens"] = 1.5; },
       "invalid type: floating point `1.5`, expected u32"},
      {"null system", [](json& r) { r["system"] = nullptr; },
       "invalid type: null, expected a string"},
      {"unknown member", [](json& r) { r["extra"] = 1; }, nullptr},
      {"any provider id", [](json& r) { r["provider_id"] = "openai-1"; }, nullptr},
  };
  for (const auto& c : cases) {
    json r = minimal();
    c.change(r);
    auto d = decode_chat_request(r);
    if (c.error) {
      // Stops the test here if the request was accepted, since the next line reads the error.
      ASSERT_FALSE(d.ok()) << c.name;
      EXPECT_EQ(d.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(d.ok()) << c.name << ": " << d.error();
    }
  }
  auto not_object = decode_chat_request(json("x"));
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error(), "invalid type: string \"x\", expected struct ChatRequest");
}

TEST(ChatRequestDecoding, MessagesBodyIsExact) {
  json request = minimal();
  request["model"] = "claude-haiku-5-5";
  request["system"] = "Você é um tutor.";
  request["cache_system"] = true;
  // Members are given out of order on purpose. They leave sorted at both levels under
  // vardel_prompt, with "a" before "z" and "b" before "y".
  request["prompt"] = json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  request["messages"] = {
      json{{"role", "user"},
           {"content",
            {json{{"type", "text"}, {"text", "olá"}, {"cache", true}},
             json{{"type", "image"}, {"media_type", "image/png"}, {"data", "AAAA"}}}}},
      json{{"role", "assistant"}, {"content", {json{{"type", "text"}, {"text", "oi"}}}}}};
  ChatRequest req = MUST(decode_chat_request(request));
  // The part marked cache gets a cache_control member and the image becomes a base64 source. As
  // cache_system is true, the system text goes out as a list holding one marked block.
  EXPECT_EQ(dump_json(messages_body(req)),
            R"({"max_tokens":4096,"messages":[{"content":[{"cache_control":{"type":"ephemeral"},)"
            R"("text":"olá","type":"text"},{"source":{"data":"AAAA","media_type":"image/png",)"
            R"("type":"base64"},"type":"image"}],"role":"user"},{"content":[{"text":"oi","type":)"
            R"("text"}],"role":"assistant"}],"model":"claude-haiku-5-5","stream":true,"system":[)"
            R"({"cache_control":{"type":"ephemeral"},"text":"Você é um tutor.","type":"text"}],)"
            R"("vardel_prompt":{"a":{"b":3,"y":2},"z":1}})");

  // Without the cache mark there is nothing to attach to a block, so system is a plain string.
  req.cache_system = false;
  EXPECT_EQ(messages_body(req)["system"], "Você é um tutor.");
  // An empty system text is left out altogether, even when caching is asked for.
  req.system = "";
  req.cache_system = true;
  EXPECT_FALSE(messages_body(req).contains("system"));
}

TEST(ChatRequestDecoding, ChatCompletionsBody) {
  ChatRequest req = MUST(decode_chat_request(minimal()));
  // The first message has only text, so its parts are joined by a blank line into the string
  // "a\n\nb", and the true on the second part leaves no trace. The image in the second message
  // keeps its content a list of parts.
  req.messages = {
      ChatMessage{"user",
                  {ChatPart{ChatPart::Kind::Text, "a"}, ChatPart{ChatPart::Kind::Text, "b", true}}},
      ChatMessage{"user",
                  {ChatPart{ChatPart::Kind::Text, "c"},
                   ChatPart{ChatPart::Kind::Image, "", false, "image/png", "QQ=="}}}};
  // Unlike messages_body, this form sends an empty system text as a first message. The image's
  // type and data are joined into one data URL.
  EXPECT_EQ(
      dump_json(chat_completions_body(req, "http://127.0.0.1:1")),
      R"({"max_tokens":4096,"messages":[{"content":"","role":"system"},)"
      R"({"content":"a\n\nb","role":"user"},{"content":[{"text":"c","type":"text"},)"
      R"({"image_url":{"url":"data:image/png;base64,QQ=="},"type":"image_url"}],)"
      R"("role":"user"}],"model":"m","stream":true,"stream_options":{"include_usage":true}})");
  // The base URL decides the name of the token limit: the local address above gets max_tokens,
  // this one max_completion_tokens.
  EXPECT_TRUE(
      chat_completions_body(req, "https://api.openai.com/v1").contains("max_completion_tokens"));
}

}  // namespace
}  // namespace vardel::testing
