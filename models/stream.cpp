/*
 * Turns a chat request into a provider's HTTP request, runs it and posts the reply as stream
 * events. The provider's kind picks both the body form and the form the SSE reader expects, so the
 * two choices must agree. On the worker, reply bytes go to the reader on success or into a bounded
 * buffer on refusal, and events from both paths leave through one posting function that honours
 * cancellation. The control's mutex and token order posting against cancelling, and the token also
 * identifies the task's own entry in the stream map.
 */
#include "models/stream.h"

#include "base/unicode.h"
#include "models/provider.h"
#include "models/state.h"

namespace vardel {

namespace {

json ephemeral() {
  return json{{"type", "ephemeral"}};
}

json messages_block(const ChatPart& part) {
  json b = json::object();
  if (part.kind == ChatPart::Kind::Text) {
    if (part.cache) b["cache_control"] = ephemeral();
    b["text"] = part.text;
    b["type"] = "text";
  } else {
    b["source"] = json{{"data", part.data}, {"media_type", part.media_type}, {"type", "base64"}};
    b["type"] = "image";
  }
  return b;
}

// The OpenAI API's host selects its newer name for the reply limit.
constexpr std::string_view kOpenAiHost = "api.openai.com";

}  // namespace

json messages_body(const ChatRequest& req) {
  json body = json::object();
  body["max_tokens"] = req.max_tokens;
  json messages = json::array();
  for (const auto& m : req.messages) {
    json content = json::array();
    for (const auto& p : m.content) content.push_back(messages_block(p));
    messages.push_back(json{{"content", std::move(content)}, {"role", m.role}});
  }
  body["messages"] = std::move(messages);
  body["model"] = req.model;
  body["stream"] = true;
  if (!req.system.empty()) {
    // Only the block form has room for a cache mark, so a cached system prompt becomes a
    // one-element array and an uncached one stays a plain string.
    if (req.cache_system)
      body["system"] = json::array(
          {json{{"cache_control", ephemeral()}, {"text", req.system}, {"type", "text"}}});
    else
      body["system"] = req.system;
  }
  if (req.prompt) body["vardel_prompt"] = *req.prompt;
  return body;
}

json chat_completions_body(const ChatRequest& req, std::string_view base) {
  json body = json::object();
  // The host is matched anywhere in the base URL; a base without it gets max_tokens.
  body[base.find(kOpenAiHost) != std::string_view::npos ? "max_completion_tokens" : "max_tokens"] =
      req.max_tokens;
  json messages = json::array();
  // Sent even when the system text is empty, unlike in the Messages form.
  messages.push_back(json{{"content", req.system}, {"role", "system"}});
  for (const auto& m : req.messages) {
    bool has_image = false;
    for (const auto& p : m.content) has_image = has_image || p.kind == ChatPart::Kind::Image;
    json content;
    // One image turns the whole message into an array of typed parts. A message of text alone
    // becomes one string, its parts separated by a blank line.
    if (has_image) {
      content = json::array();
      for (const auto& p : m.content) {
        if (p.kind == ChatPart::Kind::Text)
          content.push_back(json{{"text", p.text}, {"type", "text"}});
        else
          content.push_back(json{
              {"image_url", json{{"url", fmt::format("data:{};base64,{}", p.media_type, p.data)}}},
              {"type", "image_url"}});
      }
    } else {
      std::string joined;
      for (size_t i = 0; i < m.content.size(); ++i) {
        if (i) joined += "\n\n";
        joined += m.content[i].text;
      }
      content = joined;
    }
    messages.push_back(json{{"content", std::move(content)}, {"role", m.role}});
  }
  body["messages"] = std::move(messages);
  body["model"] = req.model;
  body["stream"] = true;
  // Without this option a streamed chat-completions reply carries no token usage.
  body["stream_options"] = json{{"include_usage", true}};
  return body;
}

HttpRequest provider_stream_request(const Provider& provider, const ChatRequest& req) {
  std::string base(trimmed_base(provider.base_url));
  if (provider.kind == "anthropic") {
    HttpRequest r = build_request("POST", base + "/v1/messages");
    add_api_key_header(r, provider.api_key);
    add_version_header(r);
    set_json_body(r, messages_body(req));
    return r;
  }
  HttpRequest r = build_request("POST", base + "/chat/completions");
  // A provider without a key gets no Authorization header rather than an empty bearer token.
  if (!provider.api_key.empty()) add_authorization_header(r, "Bearer " + provider.api_key);
  set_json_body(r, chat_completions_body(req, base));
  return r;
}

StreamControl make_stream_control() {
  StreamControl c;
  // Held weakly, so a token that outlives the stream does not keep the mutex alive. Locking and
  // releasing at once is enough: the lock is granted only after a post in progress has left.
  std::weak_ptr<std::mutex> m = c.emit_mutex;
  c.cancel->on_cancel([m] {
    if (auto mutex = m.lock()) std::lock_guard barrier(*mutex);
  });
  return c;
}

namespace {

// The message of a refused request: "/error/message" of a JSON body, else the body text.
std::string refusal_message(const std::string& body) {
  // Made valid UTF-8 first, because this text may itself become the message of a JSON event.
  std::string text = lossy_utf8(body);
  return error_message(parse_json_or_discarded(text)).value_or(text);
}

}  // namespace

void run_provider_stream(AppState& state, const std::string& stream_id, HttpClient client,
                         Provider provider, ChatRequest request, std::shared_ptr<Channel> channel,
                         StreamControl control) {
  bool ended = false;  // a done or error event went out: nothing may follow it
  auto post = [&](const StreamEvent& ev) {
    if (ended) return;
    // Set before the cancellation check, so a final event withheld by a cancellation still closes
    // the stream to later ones.
    ended = ev.type == StreamEvent::Type::Done || ev.type == StreamEvent::Type::Error;
    std::lock_guard lock(*control.emit_mutex);
    // Checked under the mutex: with an earlier check, the canceller could fire and finish in
    // between and the event would still go out.
    if (control.cancel->cancelled()) return;
    // The page being gone is no reason to stop the stream.
    channel->send_ignoring_closed(stream_event_value(ev));
  };

  try {
    HttpRequest req = provider_stream_request(provider, request);
    ReplyForm form =
        provider.kind == "anthropic" ? ReplyForm::Messages : ReplyForm::ChatCompletions;
    SseReader reader(form, post);
    bool success = false;
    std::string refused_body;
    bool refusal_too_long = false;
    HttpHandlers handlers;
    handlers.on_status = [&](long status) {
      success = status >= 200 && status <= 299;
      return true;
    };
    handlers.on_body = [&](std::string_view piece) {
      if (success) return reader.feed(piece);
      // A refusal is bounded like any reply.
      if (piece.size() > kMaxReplyBytes - refused_body.size()) {
        // The room left is the limit minus what is kept, which cannot wrap because the buffer
        // never passes the limit. With 10 bytes of room, a piece of 10 is kept and one of 11 stops
        // the transfer.
        refusal_too_long = true;
        return false;
      }
      refused_body.append(piece);
      return true;
    };
    HttpOutcome out = http_perform(client, req, handlers, control.cancel.get());

    if (out.end == HttpEnd::Cancelled) return;  // the canceller removed the entry
    // The order of these cases matters: a refusal stopped for its length also leaves success
    // false, so it is told apart before the general refusal.
    if (out.end == HttpEnd::NoReply) {
      post(StreamEvent{StreamEvent::Type::Error, "request failed: " + out.description});
    } else if (refusal_too_long) {
      post(StreamEvent{StreamEvent::Type::Error, reply_too_long_text()});
    } else if (!success) {
      // A body that broke off is dropped, so no fragment of it is shown as the message.
      if (out.end == HttpEnd::BodyError) refused_body.clear();
      std::string message = refusal_message(refused_body);
      if (provider.id != kBuiltinProvider)
        message = fmt::format("{}: {}", status_line(out.status), message);
      post(StreamEvent{StreamEvent::Type::Error, std::move(message)});
    } else if (out.end == HttpEnd::BodyError && !reader.ended()) {
      // Reached only while the reader had not ended; a connection that breaks after the reply's
      // end is no error.
      post(StreamEvent{StreamEvent::Type::Error, "stream error: " + out.description});
    } else {
      reader.end_of_body();
    }
  } catch (const std::exception& e) {
    post(StreamEvent{StreamEvent::Type::Error, fmt::format("stream error: {}", e.what())});
  } catch (...) {
    post(StreamEvent{StreamEvent::Type::Error, "stream error: internal failure"});
  }

  // Both cancelling functions take the entry out of the map before they fire the token, so nothing
  // is left to remove.
  if (control.cancel->cancelled()) return;
  ModelStreams* registry = state.part<ModelStreams>();
  if (!registry) return;
  auto streams = registry->streams.lock();
  if (!streams) return;  // poisoned: the entry stays
  auto it = (*streams)->find(stream_id);
  // Only our own entry: an id taken over by a newer stream stays with it.
  if (it != (*streams)->end() && it->second.cancel == control.cancel) (*streams)->erase(it);
}

}  // namespace vardel
