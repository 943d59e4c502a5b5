#pragma once
// Reads a model reply delivered as server-sent events, in pieces of any size, and turns it
// into stream events. Only complete lines are read (ended by a carriage return, a line feed or
// both, as the event-stream format allows); the unfinished tail waits for the next piece, so the
// work stays linear however the reply is cut.
#include <cstddef>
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

// What one reply may hold, so that a broken or hostile server cannot make the app hold more.
// A line carries one event: a few hundred bytes, and even a whole reply of the largest length
// the page asks for (8,192 tokens, some 40 KB of text) sent as one event, every character
// escaped, stays under 300 KB. A whole reply of 8,192 tokens sent one token per event is about
// 1.5 MB with its framing. Past either bound the stream fails with a stream error.
inline constexpr size_t kMaxReplyLineBytes = size_t{4} << 20;  // 4 MiB
inline constexpr size_t kMaxReplyBytes = size_t{32} << 20;     // 32 MiB, framing included

// The stream errors of a reply past its bounds.
std::string reply_line_too_long_text();
std::string reply_too_long_text();

enum class ReplyForm { Messages, ChatCompletions };

class SseReader {
 public:
  using Emit = std::function<void(const StreamEvent&)>;
  SseReader(ReplyForm form, Emit emit);

  // Reads one piece of the body. Answers false once the stream has ended (finished or
  // failed); nothing more is read then. Past a bound the stream fails: the reader never holds
  // more than one line's bound of unfinished line, whatever the size of the pieces.
  bool feed(std::string_view piece);
  // The body ended: finishes the stream unless it already ended. A last line without its end is
  // not read.
  void end_of_body();
  bool ended() const { return ended_; }
  // The memory held for an unfinished line, its reserve included.
  size_t held_bytes() const { return buffer_.capacity(); }

 private:
  // Adds `part` to the unfinished line (the caller has checked the line's bound).
  void keep_unfinished(std::string_view part);
  void read_line(std::string_view line);
  void read_object(const json& obj);
  void finish();
  void fail(std::string message);

  ReplyForm form_;
  Emit emit_;
  std::string buffer_;     // the start of a line whose end has not come yet
  size_t received_ = 0;    // bytes of the body read so far
  bool after_cr_ = false;  // the last line read ended in a carriage return
  bool ended_ = false;
  uint64_t input_ = 0, output_ = 0, cache_read_ = 0, cache_write_ = 0;
};

}  // namespace vardel
