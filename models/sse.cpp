/*
 * Cuts a streamed reply into lines, decodes the JSON of each "data:" line and hands the resulting
 * events to the emit callback. Data runs from feed through read_line to read_object, which emits
 * text at once and gathers token counts until the end. A stream closes exactly once, through
 * finish (Usage, then Done) or fail (a single Error), and both set ended_, after which feed
 * refuses further pieces. The owner calls feed for each piece in order and end_of_body when the
 * body is over.
 */
#include "models/sse.h"

#include <algorithm>

#include "base/unicode.h"
#include "models/tokens.h"

namespace vardel {

ordered_json stream_event_value(const StreamEvent& ev) {
  ordered_json v = ordered_json::object();
  switch (ev.type) {
    case StreamEvent::Type::Delta:
      v["type"] = "delta";
      v["text"] = ev.text;
      break;
    case StreamEvent::Type::Usage:
      v["type"] = "usage";
      v["input"] = ev.input;
      v["output"] = ev.output;
      v["cache_read"] = ev.cache_read;
      v["cache_write"] = ev.cache_write;
      break;
    case StreamEvent::Type::Done:
      v["type"] = "done";
      break;
    case StreamEvent::Type::Error:
      v["type"] = "error";
      v["message"] = ev.text;
      break;
  }
  return v;
}

std::string write_stream_event_json(const StreamEvent& ev) {
  return dump_json(stream_event_value(ev));
}

std::string reply_line_too_long_text() {
  // The bound is 4 << 20 bytes, so shifting back by 20 gives the 4 shown.
  return fmt::format("stream error: a line of the reply is longer than {} MiB",
                     kMaxReplyLineBytes >> 20);
}

std::string reply_too_long_text() {
  return fmt::format("stream error: the reply is longer than {} MiB", kMaxReplyBytes >> 20);
}

SseReader::SseReader(ReplyForm form, Emit emit) : form_(form), emit_(std::move(emit)) {
  buffer_.reserve(8192);
}

bool SseReader::feed(std::string_view piece) {
  if (ended_) return false;
  // Bytes past the reply's bound are never read; the lines before them are.
  bool past_bound = piece.size() > kMaxReplyBytes - received_;
  // The remaining room cannot wrap below zero, because received_ grows only by what was cut to
  // fit. A reply of exactly 32 MiB passes; one byte more marks it as past the bound.
  if (past_bound) piece = piece.substr(0, kMaxReplyBytes - received_);
  received_ += piece.size();

  while (!ended_ && !piece.empty()) {
    // A line ends at a carriage return, a line feed, or the pair; the line feed of a pair cut
    // between two pieces belongs to the line already read.
    if (after_cr_) {
      // The flag is cleared whatever comes next, as only the very next byte can complete the pair.
      // With "data: a\r" and then "\ndata: b\n", the leading line feed is dropped and two lines
      // are read.
      after_cr_ = false;
      if (piece.front() == '\n') {
        piece.remove_prefix(1);
        continue;
      }
    }
    size_t end = piece.find_first_of("\r\n");
    std::string_view part = piece.substr(0, end);
    // Checked before anything is copied, so an overlong line is never gathered. A line of exactly
    // 4 MiB is allowed.
    if (buffer_.size() + part.size() > kMaxReplyLineBytes) {
      fail(reply_line_too_long_text());
      break;
    }
    if (end == std::string_view::npos) {
      keep_unfinished(part);
      break;
    }
    // The terminator must be looked at before the prefix is removed; `part` stays valid, since
    // only the view moves and not the bytes.
    after_cr_ = piece[end] == '\r';
    piece.remove_prefix(end + 1);
    // A line lying whole within one piece is read in place, without a copy.
    if (buffer_.empty()) {
      read_line(part);
    } else {
      keep_unfinished(part);
      read_line(buffer_);
      // Clearing comes after read_line, which works on a view of this buffer.
      buffer_.clear();
    }
  }
  // Judged after the loop, so a stream that finished within the bound is not turned into a failure
  // by surplus bytes.
  if (!ended_ && past_bound) fail(reply_too_long_text());
  if (ended_) {
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(buffer_);
    return false;
  }
  return true;
}

void SseReader::keep_unfinished(std::string_view part) {
  // Grown by hand so that not even the reserve passes the line's bound: a string's own growth
  // may double it past what was asked.
  size_t need = buffer_.size() + part.size();
  if (need > buffer_.capacity()) {
    std::string grown;
    // Doubling keeps the copying linear. At capacity 8,192 a need of 9,000 reserves 16,384; at 3
    // MiB a need of 3.5 MiB reserves 4 MiB, not 6. The caller's check keeps the need within that
    // cap.
    grown.reserve(std::min(std::max(need, 2 * buffer_.capacity()), kMaxReplyLineBytes));
    grown.append(buffer_);
    buffer_.swap(grown);
  }
  buffer_.append(part);
}

void SseReader::end_of_body() {
  if (!ended_) finish();
}

void SseReader::read_line(std::string_view raw) {
  // Bytes that are not UTF-8 are repaired like any other text from the network, so a broken
  // character costs only itself and not the rest of its delta.
  std::string repaired;
  // The view may point into `repaired`, which therefore has to live as long as it does.
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    repaired = lossy_utf8(raw);
    line = repaired;
  }
  // Other lines, blank ones and "event:" included, are dropped; the kind of event is taken from
  // the JSON itself.
  if (line.substr(0, 5) != "data:") return;
  std::string_view payload = trim_leading_white_space(line.substr(5));
  if (payload == "[DONE]") {
    finish();
    return;
  }
  json obj = parse_json_or_discarded(payload);
  // A payload that is not JSON is skipped and the stream goes on.
  if (obj.is_discarded()) return;
  read_object(obj);
}

namespace {

// The value at `ptr` when it is a non-negative integer, capped at the largest token count.
std::optional<uint64_t> count_at(const json& obj, const char* ptr) {
  const json* v = &obj;
  std::string_view rest(ptr);
  // Each round takes one name off the path: "/message/usage/input_tokens" yields "message" and
  // leaves "/usage/input_tokens". A missing name or a non-object on the way gives none.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    size_t slash = rest.find('/');
    std::string key(rest.substr(0, slash));
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end()) return std::nullopt;
    v = &*it;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!v->is_number_unsigned()) return std::nullopt;
  return std::min(v->get<uint64_t>(), static_cast<uint64_t>(kMaxTokenCount));
}

// Answers null for a non-object too, so lookups can be chained without type checks.
const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

void SseReader::read_object(const json& obj) {
  if (member(obj, "error")) {
    fail(error_message(obj).value_or("provider error"));
    return;
  }
  if (form_ == ReplyForm::ChatCompletions) {
    // Only the first choice is read. Usage is looked at separately, so a chunk with an empty
    // "choices" still delivers its counts.
    const json* choices = member(obj, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
      const json* content = member((*choices)[0], "delta");
      if (content) content = member(*content, "content");
      if (content && content->is_string() && !content->get_ref<const std::string&>().empty())
        emit_(StreamEvent{StreamEvent::Type::Delta, content->get<std::string>()});
    }
    if (const json* usage = member(obj, "usage"); usage && usage->is_object()) {
      if (auto n = count_at(*usage, "/prompt_tokens")) input_ = *n;
      if (auto n = count_at(*usage, "/completion_tokens")) output_ = *n;
    }
    // This form is never finished from here; its end comes from "[DONE]" or end_of_body.
    return;
  }
  const json* type = member(obj, "type");
  if (!type || !type->is_string()) return;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "message_start") {
    input_ = count_at(obj, "/message/usage/input_tokens").value_or(0);
    cache_read_ = count_at(obj, "/message/usage/cache_read_input_tokens").value_or(0);
    cache_write_ = count_at(obj, "/message/usage/cache_creation_input_tokens").value_or(0);
  } else if (t == "message_delta") {
    // The count replaces the earlier one and is not added: 5 followed by 12 leaves 12. An event
    // without it keeps the last value.
    if (auto n = count_at(obj, "/usage/output_tokens")) output_ = *n;
  } else if (t == "content_block_delta") {
    const json* delta = member(obj, "delta");
    const json* text = delta ? member(*delta, "text") : nullptr;
    if (text && text->is_string())
      emit_(StreamEvent{StreamEvent::Type::Delta, text->get<std::string>()});
  } else if (t == "message_stop") {
    finish();
  }
}

void SseReader::finish() {
  // Set before emitting, so a callback that asks ended() already gets true.
  ended_ = true;
  StreamEvent usage{StreamEvent::Type::Usage};
  usage.input = input_;
  usage.output = output_;
  usage.cache_read = cache_read_;
  usage.cache_write = cache_write_;
  emit_(usage);
  emit_(StreamEvent{StreamEvent::Type::Done});
}

// No Usage or Done follows an Error, so counts gathered so far are not reported.
void SseReader::fail(std::string message) {
  ended_ = true;
  emit_(StreamEvent{StreamEvent::Type::Error, std::move(message)});
}

}  // namespace vardel
