#pragma once
// The command dispatcher: matches a name exactly against the command table and runs the
// command as a task on the runtime's workers; no body runs on the caller's thread.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

using Handler = Result<Reply> (*)(AppState&, Args&);

// A command's body over its arguments: decodes them, does its work and answers, with TRY.
using CommandBody = std::function<Result<Reply>(Args&)>;

// Runs `body` on the call's arguments: the boundary of every command, so nothing the body
// throws takes the process down ("internal error in {command}: {what}").
Result<Reply> run_command(Call& call, const CommandBody& body);

struct CommandEntry {
  std::string_view name;
  Handler handler;
};

// Adapts a command's own signature (answering Result<json>, Result<ordered_json> or
// Result<Bytes>) to the table's.
template <auto F>
Result<Reply> command(AppState& s, Args& a) {
  auto r = F(s, a);
  if (!r) return r.take_error();
  return Reply(std::move(r).value());
}

using Responder = std::function<void(Result<Reply>)>;

class Dispatcher {
 public:
  Dispatcher(AppState& state, std::span<const CommandEntry> table) : state_(state), table_(table) {}

  // Starts the command's task and answers through `respond` (on a worker thread). False when
  // the name is not in the table: nothing is started and `respond` is not called.
  bool dispatch(Call call, Responder respond);

  // Runs the command on the calling thread (used by the task and by tests).
  Result<Reply> run(Call& call, Handler handler);
  Handler find(std::string_view name) const;

 private:
  AppState& state_;
  std::span<const CommandEntry> table_;
};

std::string unknown_command_text(std::string_view name);

}  // namespace vardel
