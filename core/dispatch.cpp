#include "core/dispatch.h"

#include <exception>
#include <memory>

namespace vardel {

std::string unknown_command_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

Handler Dispatcher::find(std::string_view name) const {
  for (const auto& e : table_)
    if (e.name == name) return e.handler;
  return nullptr;
}

Result<Reply> Dispatcher::run(Call& call, Handler handler) {
  return run_command(call, [this, handler](Args& args) { return handler(state_, args); });
}

Result<Reply> run_command(Call& call, const CommandBody& body) {
  // The boundary of every command: nothing that a body throws may take the process down.
  try {
    Args args(call);
    return body(args);
  } catch (const std::exception& e) {
    return Error::internal(fmt::format("internal error in {}: {}", call.command, e.what()));
  } catch (...) {
    return Error::internal(fmt::format("internal error in {}", call.command));
  }
}

bool Dispatcher::dispatch(Call call, Responder respond) {
  Handler handler = find(call.command);
  if (!handler) return false;
  auto task = std::make_shared<std::pair<Call, Responder>>(std::move(call), std::move(respond));
  state_.services.runtime->workers.spawn([this, task, handler] {
    auto result = run(task->first, handler);
    try {
      task->second(std::move(result));
    } catch (...) {
      // A responder that fails has nobody left to tell.
    }
  });
  return true;
}

}  // namespace vardel
