/*
 * Builds streamed model replies as lists of script steps. Two routes fill a Body and hand it to
 * stream_steps, which puts the opening and closing events around the deltas: tutor_steps reads a
 * JSON description, and DemoTutor::answer picks a section of its loaded script. DemoTutor::load
 * must have succeeded before answer is called, because answer falls back on the last turn and so
 * needs at least one.
 */
#include "tutor.h"

#include <sstream>

#include <fmt/format.h>

namespace stand_in {

Step event(const json& e);

namespace {

Step send(std::string bytes) {
  // A new Step already has Kind::Send, so only the bytes are set.
  Step s;
  s.bytes = std::move(bytes);
  return s;
}

Step delta(const std::string& text) {
  return event(json{{"type", "content_block_delta"},
                    {"index", 0},
                    {"delta", json{{"type", "text_delta"}, {"text", text}}}});
}

// Cuts text into pieces of `chunk` characters, never inside a UTF-8 sequence.
std::vector<std::string> pieces(const std::string& text, size_t chunk) {
  // With chunk 2, "ação" gives "aç" and "ão". An empty text gives no pieces at all. The chunk must
  // be at least 1, which both callers ensure.
  std::vector<std::string> out;
  std::string piece;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte begins a character.
    bool starts_char = (c & 0xC0) != 0x80;
    // The piece is closed when the next character starts, not when the count is reached, so the
    // continuation bytes of its last character still go into it.
    if (starts_char && chars == chunk) {
      out.push_back(std::move(piece));
      piece.clear();
      chars = 0;
    }
    if (starts_char) ++chars;
    piece += text[i];
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

struct Usage {
  long input = 1200;
  long output = 350;
  long cache_read = 0;
  long cache_write = 0;
};

// What varies between replies; stream_steps supplies the fixed events around it. When both error
// and hang are set, the error is what gets sent.
struct Body {
  std::vector<Step> deltas;  // delta events, waits and pauses, in order
  Usage usage;
  std::string error;  // sent instead of the end when not empty
  bool hang = false;  // holds the reply open after the deltas
};

// The order is status, message_start, content_block_start, the deltas, then one of three endings:
// an error event, a hang, or the regular stop events. The first two return early, so the content
// block is never closed in them.
std::vector<Step> stream_steps(const Body& body) {
  std::vector<Step> steps;
  Step status;
  status.kind = Step::Kind::Status;
  status.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  steps.push_back(status);
  steps.push_back(event(json{{"type", "message_start"},
                             {"message",
                              {{"id", "msg_stand_in"},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"content", json::array()},
                               {"usage",
                                {{"input_tokens", body.usage.input},
                                 {"cache_read_input_tokens", body.usage.cache_read},
                                 {"cache_creation_input_tokens", body.usage.cache_write},
                                 {"output_tokens", 1}}}}}}));
  steps.push_back(event(json::parse(
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")));
  steps.insert(steps.end(), body.deltas.begin(), body.deltas.end());
  if (!body.error.empty()) {
    steps.push_back(event(json{
        {"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", body.error}}}}));
    return steps;
  }
  if (body.hang) {
    Step hang;
    hang.kind = Step::Kind::Hang;
    steps.push_back(hang);
    return steps;
  }
  steps.push_back(event(json::parse(R"({"type":"content_block_stop","index":0})")));
  steps.push_back(event(json{{"type", "message_delta"},
                             {"delta", {{"stop_reason", "end_turn"}}},
                             {"usage", {{"output_tokens", body.usage.output}}}}));
  steps.push_back(event(json::parse(R"({"type":"message_stop"})")));
  return steps;
}

// A missing key and a value that is not an integer both give the fallback: 12.5 and "12" are
// treated as absent.
long number_or(const json& v, const char* key, long fallback) {
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() ? it->get<long>() : fallback;
}

// The goal the interface put in its application-context block, or "".
std::string learner_goal(const json& body) {
  const std::string mark = "LEARNER GOAL\n";
  std::string goal;
  // Later messages overwrite the goal found in earlier ones, so the latest block wins. Content
  // that is a plain string iterates as one value that is no object, and is skipped.
  for (const auto& m : body.value("messages", json::array())) {
    if (!m.is_object() || m.value("role", "") != "user" || !m.contains("content")) continue;
    for (const auto& part : m["content"]) {
      if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
      const std::string& text = part["text"].get_ref<const std::string&>();
      size_t at = text.find(mark);
      if (at == std::string::npos) continue;
      at += mark.size();
      // The goal ends at the first blank line. For "LEARNER GOAL\nlearn verbs\n\nmore", at is 13
      // and the blank line is at 24, so 11 characters are taken. Without a blank line the count
      // derived from npos exceeds what is left, and substr stops at the end of the text.
      goal = text.substr(at, text.find("\n\n", at) - at);
    }
  }
  return goal;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

Step event(const json& e) {
  // The object must carry a string under "type". dump() escapes line breaks inside strings, so the
  // data stays on one line and only the final blank line ends the event. It throws on invalid
  // UTF-8, which is why pieces must keep characters whole.
  return send(fmt::format("event: {}\ndata: {}\n\n", e["type"].get<std::string>(), e.dump()));
}

std::optional<std::vector<Step>> tutor_steps(const json& given, std::string& why) {
  if (!given.is_object()) {
    why = "a tutor reply is an object";
    return std::nullopt;
  }
  Body body;
  // A string `text` takes precedence, and `deltas` is then not looked at. A `text` of another type
  // falls through to the `deltas` branch.
  if (auto text = given.find("text"); text != given.end() && text->is_string()) {
    long chunk = number_or(given, "chunk", 16);
    // A negative number would turn into a huge size_t in the cast below.
    if (chunk < 1) chunk = 1;
    for (auto& p : pieces(text->get<std::string>(), static_cast<size_t>(chunk)))
      body.deltas.push_back(delta(p));
  } else if (auto deltas = given.find("deltas"); deltas != given.end() && deltas->is_array()) {
    for (const auto& d : *deltas) {
      if (d.is_string()) {
        body.deltas.push_back(delta(d.get<std::string>()));
      } else if (d.is_object() && d.contains("wait") && d["wait"].is_string()) {
        // The wait becomes a step between the deltas, so the reply pauses at exactly this place
        // until the name is released.
        Step wait;
        wait.kind = Step::Kind::Wait;
        wait.name = d["wait"].get<std::string>();
        body.deltas.push_back(wait);
      } else {
        why = "a delta is a text or {\"wait\": name}";
        return std::nullopt;
      }
    }
  } else {
    why = "a tutor reply needs `text` or `deltas`";
    return std::nullopt;
  }
  if (auto usage = given.find("usage"); usage != given.end() && usage->is_object()) {
    // Counts that are not given keep the defaults of Usage, so {"output": 5} still reports 1200
    // input tokens.
    body.usage.input = number_or(*usage, "input", body.usage.input);
    body.usage.output = number_or(*usage, "output", body.usage.output);
    body.usage.cache_read = number_or(*usage, "cache_read", 0);
    body.usage.cache_write = number_or(*usage, "cache_write", 0);
  }
  if (auto error = given.find("error"); error != given.end() && error->is_string())
    body.error = error->get<std::string>();
  body.hang = given.value("hang", false);
  return stream_steps(body);
}

std::string DemoTutor::load(const std::string& text) {
  // Sections start with a line "=== name"; their text runs to the next such line.
  std::istringstream in(text);
  std::string line;
  std::string name;
  std::string section;
  // Stores the section that just ended under its name and empties the buffer for the next one. It
  // runs at every header line, so the first call finds no name yet and stores nothing.
  auto close = [&]() -> std::string {
    while (!section.empty() && section.back() == '\n') section.pop_back();
    // Each "turn" section adds one more reply in file order; the other sections hold a single
    // text, and a repeated one replaces the earlier.
    if (name == "turn")
      turns_.push_back(section);
    else if (name == "read-first")
      read_first_ = section;
    else if (name == "review-ask")
      review_ask_ = section;
    else if (name == "review-grade")
      review_grade_ = section;
    else if (name == "ink")
      ink_ = section;
    else if (!name.empty())
      return "unknown section `" + name + "`";
    section.clear();
    return {};
  };
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      if (std::string why = close(); !why.empty()) return why;
      name = line.substr(4);
      continue;
    }
    // Lines before the first header belong to no section and are dropped.
    if (!name.empty()) section += line + "\n";
  }
  // No header follows the last section, so it is closed here.
  if (std::string why = close(); !why.empty()) return why;
  if (turns_.empty()) return "the tutor script has no `turn` section";
  return {};
}

ScriptedReply DemoTutor::answer(const json& body) const {
  json prompt = body.value("vardel_prompt", json::object());
  std::string id = prompt.is_object() ? prompt.value("id", "") : "";
  std::string text;
  if (id == "review-ask") {
    text = review_ask_;
  } else if (id == "review-grade") {
    text = review_grade_;
  } else if (id == "ink") {
    text = ink_;
  } else {
    // The session goes on by the number of replies the conversation already holds.
    size_t replies = 0;
    for (const auto& m : body.value("messages", json::array()))
      if (m.is_object() && m.value("role", "") == "assistant") ++replies;
    bool document = prompt.is_object() && prompt.value("source", false) == true;
    // In a document session read_first_ is the opening reply and the turns follow it. The count is
    // then shifted by one: with one reply already given, replies drops from 1 to 0 and turns_[0]
    // comes next.
    if (document && !read_first_.empty()) {
      if (replies == 0)
        text = read_first_;
      else
        --replies;
    }
    // Once the turns run out the last one repeats: with 3 turns and 5 earlier replies, index 2 is
    // used.
    if (text.empty()) text = turns_[std::min(replies, turns_.size() - 1)];
    std::string goal = learner_goal(body);
    std::string goal_json = json(goal).dump();
    // dump() gives the goal in quotes; these are cut off and the escapes kept, so the placeholder
    // can stand inside a JSON string of the script. The goal say "oi" is inserted as say \"oi\".
    replace_all(text, "{goal_json}", goal_json.substr(1, goal_json.size() - 2));
    replace_all(text, "{goal}", goal);
  }
  Body reply;
  // Token counts are estimated at four bytes each. The extra 1 keeps the output above zero even
  // for an empty text.
  reply.usage.input = static_cast<long>(body.dump().size() / 4);
  reply.usage.output = static_cast<long>(text.size() / 4) + 1;
  // A pause between deltas, so that the reply is seen arriving as a model's would.
  Step pause;
  pause.kind = Step::Kind::Sleep;
  pause.ms = 25;
  // Each piece of 12 characters is followed by its pause, so 1,200 characters take 100 deltas and
  // about 2.5 seconds.
  for (auto& p : pieces(text, 12)) {
    reply.deltas.push_back(delta(p));
    reply.deltas.push_back(pause);
  }
  // The method stays empty, which stands for any.
  ScriptedReply r;
  r.path = "/v1/messages";
  r.steps = stream_steps(reply);
  return r;
}

}  // namespace stand_in
