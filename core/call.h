#pragma once
// One invocation from the interface: a command name with a JSON object of arguments, or a raw
// body with headers; and the argument decoder whose error texts the page relies on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "core/decode.h"

namespace vardel {

// An ordered event channel created by the page. send() may be called from any thread; events
// arrive in the order sent.
class Channel {
 public:
  virtual ~Channel() = default;
  // A free-form event: object members sorted by key.
  void send(const json& event) { deliver(dump_json(event)); }
  // A record with a fixed member order, kept as declared.
  void send(const ordered_json& event) { deliver(dump_json(event)); }

  // Sends, ignoring a page that has gone: the work behind the channel goes on without it.
  template <typename J>
  void send_ignoring_closed(const J& event) noexcept {
    try {
      send(event);
    } catch (...) {
    }
  }

  // The event as compact JSON text.
  virtual void deliver(std::string event) = 0;
};

// Raw bytes answered to the page instead of JSON.
struct Bytes {
  std::string data;
};

// What a command answers: a free-form JSON value (members sorted), a record whose members
// keep their declared order, or raw bytes.
using Reply = std::variant<json, ordered_json, Bytes>;

// The arguments of a call from their JSON text (an empty text: no arguments), with the members
// repeated inside them. Refused when they are not an object, or when an argument's value nests
// deeper than the JSON depth limit.
Result<ParsedJson> parse_call_args(std::string_view text);
// The refusal of arguments nested too deeply (also for transports that parse a wider
// envelope around the arguments).
std::string args_too_deep_text();

// The compact JSON text of a JSON answer (not for bytes).
std::string reply_json_text(const Reply& reply);

struct Call {
  std::string command;
  // The JSON arguments; for a raw-body call, none.
  std::optional<json> args;
  // What the parse of `args` saw repeated: a record decoded from them refuses a member given
  // twice, which the value itself no longer shows.
  RepeatedMembers repeated;
  // The raw body and its headers (names lower case), for a raw-body call.
  std::optional<std::string> body;
  std::map<std::string, std::string> headers;
  // Turns the page's channel reference into a channel; answers the reader's message when the
  // value is not one.
  std::function<Result<std::shared_ptr<Channel>>(const json&)> open_channel;
};

// Argument decoding by key, in the order the command asks. Every failure is wrapped as
// "invalid args `{key}` for command `{command}`: {reason}".
class Args {
 public:
  explicit Args(Call& call) : call_(call) {}

  Result<std::string> text(const char* key);
  Result<std::optional<std::string>> opt_text(const char* key);
  Result<int64_t> integer(const char* key);
  Result<std::optional<int64_t>> opt_integer(const char* key);
  // An integer that must lie in [lo, hi]; outside it: "invalid value: integer `{}`, expected
  // {expected}".
  Result<int64_t> integer_in(const char* key, int64_t lo, int64_t hi, std::string_view expected);
  Result<std::optional<int64_t>> opt_integer_in(const char* key, int64_t lo, int64_t hi,
                                                std::string_view expected);
  Result<uint8_t> rating(const char* key);  // an integer 0 to 255
  Result<json> value(const char* key);      // absent is an error; null is a value
  Result<std::shared_ptr<Channel>> channel(const char* key);
  // A record decoded by `decode`, whose error texts are wrapped like the others.
  template <typename F>
  auto record(const char* key, F&& decode) -> decltype(decode(std::declval<const json&>())) {
    const json* v = TRY(find(key, false));
    RepeatedMembersScope scope(call_.repeated);
    auto r = decode(*v);
    if (!r.ok()) return wrap(key, r.error());
    return r;
  }

  const Call& call() const { return call_; }
  const std::string& command() const { return call_.command; }

 private:
  // The value under `key`; nullptr when absent and `optional`.
  Result<const json*> find(const char* key, bool optional);
  Error wrap(const char* key, const std::string& reason) const;
  Error out_of_range(const char* key, int64_t v, std::string_view expected) const;
  Call& call_;
};

}  // namespace vardel
