#pragma once
// Reads a model reply delivered as server-sent events, in pieces of any size, and turns it
// into stream events. Only complete lines are read; the unfinished tail waits for the next
// piece, so the work stays linear however the reply is cut.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vardel {

struct StreamEvent {
  enum class Type { Delta, Usage, Done, Error };
  Type type = Type::Done;
  std::string text;  // Delta: the text; Error: the message
  uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;  // Usage
};

// {"type": ..., then the members in declared order}.
std::string write_stream_event_json(const StreamEvent& ev);
ordered_json stream_event_value(const StreamEvent& ev);

enum class ReplyForm { Messages, ChatCompletions };

class SseReader {
 public:
  using Emit = std::function<void(const StreamEvent&)>;
  SseReader(ReplyForm form, Emit emit);

  // Reads one piece of the body. Answers false once the stream has ended (finished or
  // failed); nothing more is read then.
  bool feed(std::string_view piece);
  // The body ended: finishes the stream unless it already ended. A last line without a line
  // feed is not read.
  void end_of_body();
  bool ended() const { return ended_; }

 private:
  void read_line(std::string_view line);
  void read_object(const json& obj);
  void finish();
  void fail(std::string message);

  ReplyForm form_;
  Emit emit_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ already searched for a line feed
  bool ended_ = false;
  uint64_t input_ = 0, output_ = 0, cache_read_ = 0, cache_write_ = 0;
};

}  // namespace vardel
