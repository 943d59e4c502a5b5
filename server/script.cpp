/*
 * Turns a JSON script into replies and hands them out to matching requests, pausing those that
 * wait for a named release. load() parses the text into steps and swaps in the new set; take()
 * picks a reply for a request, and whoever plays it calls wait() and hang() at the steps that ask
 * for it. One mutex guards the replies, the released names and the stop flag, and one condition
 * variable wakes the waiters. stop() is final: nothing here clears its flag.
 */
#include "script.h"

#include "tutor.h"

#include <fmt/format.h>

namespace stand_in {

namespace {

// Each pair of digits makes one byte, the first digit being the high half: "4f6B" gives the bytes
// 0x4f 0x6b, "Ok". Odd length or another character gives nullopt.
std::optional<std::string> from_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    out += static_cast<char>(v);
  }
  return out;
}

// Keys are tried in the order below and the first match decides. On nullopt `why` holds the
// reason. The send, send_hex and event forms leave `kind` at its default.
std::optional<Step> read_step(const json& s, std::string& why) {
  Step step;
  if (!s.is_object()) {
    why = "a step is not an object";
    return std::nullopt;
  }
  if (auto it = s.find("status"); it != s.end()) {
    if (!it->is_number_integer()) {
      why = "status is not an integer";
      return std::nullopt;
    }
    step.kind = Step::Kind::Status;
    step.status = it->get<int>();
    if (auto h = s.find("headers"); h != s.end() && h->is_object())
      for (const auto& [k, v] : h->items())
        if (v.is_string()) step.headers.emplace_back(k, v.get<std::string>());
    return step;
  }
  if (auto it = s.find("send"); it != s.end() && it->is_string()) {
    step.bytes = it->get<std::string>();
    return step;
  }
  if (auto it = s.find("send_hex"); it != s.end() && it->is_string()) {
    auto bytes = from_hex(it->get<std::string>());
    if (!bytes) {
      why = "send_hex is not hexadecimal";
      return std::nullopt;
    }
    step.bytes = *bytes;
    return step;
  }
  // {"type":"ping"} becomes an "event: ping" line, a "data:" line with the JSON and a blank line;
  // without a type there is no event line.
  if (auto it = s.find("event"); it != s.end() && it->is_object()) {
    std::string name = it->value("type", std::string());
    std::string eol = s.value("eol", std::string("\n"));
    if (!name.empty()) step.bytes = fmt::format("event: {}{}", name, eol);
    step.bytes += fmt::format("data: {}{}{}", it->dump(), eol, eol);
    return step;
  }
  if (auto it = s.find("wait"); it != s.end() && it->is_string()) {
    step.kind = Step::Kind::Wait;
    step.name = it->get<std::string>();
    return step;
  }
  // The key's presence is enough; its value is not looked at.
  if (s.contains("cut")) {
    step.kind = Step::Kind::Cut;
    return step;
  }
  if (s.contains("hang")) {
    step.kind = Step::Kind::Hang;
    return step;
  }
  why = fmt::format("unknown step {}", s.dump());
  return std::nullopt;
}

}  // namespace

// Replies are built aside and swapped in only when all of them parse, so an error leaves the
// former set in place. Empty text means success.
std::string Script::load(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (!v.is_object() || !v.contains("replies") || !v["replies"].is_array())
    return "a script is an object with an array `replies`";
  std::vector<ScriptedReply> replies;
  for (const auto& r : v["replies"]) {
    if (!r.is_object() || !r.contains("path") || !r["path"].is_string())
      return "every reply needs a `path`";
    ScriptedReply reply;
    reply.path = r["path"];
    reply.method = r.value("method", std::string());
    reply.repeat = r.value("repeat", false);
    if (auto tutor = r.find("tutor"); tutor != r.end()) {
      std::string why;
      auto steps = tutor_steps(*tutor, why);
      if (!steps) return why;
      reply.steps = std::move(*steps);
    } else if (auto steps = r.find("steps"); steps != r.end() && steps->is_array()) {
      for (const auto& s : *steps) {
        std::string why;
        auto step = read_step(s, why);
        if (!step) return why;
        reply.steps.push_back(std::move(*step));
      }
    }
    replies.push_back(std::move(reply));
  }
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
  // Names released under the former script must be released again.
  released_.clear();
  return {};
}

// The first match in script order wins, and an empty method matches any. With a single reply
// followed by a repeating one for the same path, the first request gets the single one and later
// requests the other.
std::optional<ScriptedReply> Script::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = replies_.begin(); it != replies_.end(); ++it) {
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    ScriptedReply r = *it;
    if (!r.repeat) replies_.erase(it);
    return r;
  }
  return std::nullopt;
}

void Script::release(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    released_.insert(name);
  }
  changed_.notify_all();
}

// A released name stays released until the next load(), so a release that comes before the wait
// also counts. False means stopping, even if the name was released.
bool Script::wait(const std::string& name) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || released_.count(name) > 0; });
  return !stopping_;
}

void Script::hang() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_; });
}

void Script::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace stand_in
