// The plugins the page reaches besides the window: updater, process, notification, and the
// automation helpers of test runs. Each command has the dispatcher's shape: a body that
// decodes its arguments, does its work and answers, run where its work may wait.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/runtime.h"
#include "core/services.h"
#include "platform/os/paths.h"
#include "platform/shell/shell.h"
#include "platform/update/session.h"

namespace vardel::shell {

// Turns a command body into a handler. With no pool the body runs and answers on the calling
// thread before the handler returns; with one it answers later from a worker. The pool is kept as
// a plain pointer, so it must outlive the handler.
PluginHandler plugin_command(TaskPool* pool, CommandBody body) {
  return [pool, body = std::move(body)](Call& call, PluginResponder respond) {
    if (!pool) return respond(run_command(call, body));
    // The handler returns before the task has to run, so the call moves to shared storage that the
    // task holds; the caller's `call` is left moved-from.
    auto task = std::make_shared<Call>(std::move(call));
    pool->spawn([task, body, respond] { respond(run_command(*task, body)); });
  };
}

Plugin make_updater_plugin(std::function<AppState*()> state_of, TaskPool& workers) {
  // One session serves all four commands through the copied pointer, so check, download and
  // install work on the same one.
  auto session =
      std::make_shared<update::UpdateSession>(executable_path().value_or(std::filesystem::path()));
  // Asked at each command, not when the plugin is made, so commands registered before the state
  // exists work once it does. The pointer reaches into the state, which must live through the
  // command.
  auto client = [state_of]() -> Result<const HttpClient*> {
    AppState* state = state_of();
    if (!state) return error("the application is not set up");
    return &state->client;
  };
  // Network, disk and signature checks run on the workers: they never block the window.
  TaskPool* pool = &workers;
  Plugin p{"updater", {}};
  p.commands.emplace_back(
      "check", plugin_command(pool, [=](Args& args) -> Result<Reply> {
        auto timeout = TRY(args.opt_integer("timeout"));
        const HttpClient* http = TRY(client());
        return Reply(TRY(session->check(*http, timeout ? static_cast<long>(*timeout) : 30000)));
      }));
  auto download = [=](bool then_install) {
    return plugin_command(pool, [=](Args& args) -> Result<Reply> {
      int64_t rid = TRY(args.integer("rid"));
      auto channel = TRY(args.channel("onEvent"));
      const HttpClient* http = TRY(client());
      TRY(session->download(*http, rid, *channel));
      // Reached only after a download that succeeded: TRY returns its error first.
      if (then_install) TRY(session->install(rid));
      return Reply(json(nullptr));
    });
  };
  p.commands.emplace_back("download", download(false));
  p.commands.emplace_back("download_and_install", download(true));
  p.commands.emplace_back("install", plugin_command(pool, [=](Args& args) -> Result<Reply> {
                            int64_t rid = TRY(args.integer("rid"));
                            // The client goes unused here; the call refuses an install before the
                            // application is set up.
                            TRY(client());
                            TRY(session->install(rid));
                            return Reply(json(nullptr));
                          }));
  return p;
}

Plugin make_process_plugin(const std::filesystem::path& executable, std::vector<std::string> argv) {
  Plugin p{"process", {}};
  // Both end this process's run on the calling thread.
  p.commands.emplace_back("exit", plugin_command(nullptr, [](Args& args) -> Result<Reply> {
                            // A missing or malformed code ends with status 0 rather than an error.
                            // The parent sees only the low 8 bits, so 256 also reads as 0.
                            auto code = args.opt_integer("code");
                            // _exit skips the flush of stdio buffers that exit does, so it is done
                            // by hand.
                            std::fflush(nullptr);
                            _exit(code && code.value() ? static_cast<int>(*code.value()) : 0);
                          }));
  p.commands.emplace_back("restart",
                          plugin_command(nullptr, [executable, argv](Args&) -> Result<Reply> {
                            // The same path, which after an install holds the new version.
                            std::vector<char*> args;
                            // execv wants mutable pointers but does not write through them; they
                            // point into the captured argv, which must stay unchanged until the
                            // call.
                            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
                            args.push_back(nullptr);
                            std::fflush(nullptr);
                            execv(executable.c_str(), args.data());
                            // execv returns only when it fails; the process then carries on and
                            // the page gets the reason.
                            return errorf("restart failed: {}", std::strerror(errno));
                          }));
  return p;
}

Plugin make_notification_plugin(Notifier* notifier, TaskPool& blocking) {
  Plugin p{"notification", {}};
  p.commands.emplace_back(
      "is_permission_granted",
      plugin_command(nullptr, [](Args&) -> Result<Reply> { return Reply(json(true)); }));
  // The desktop's notification service answers over D-Bus: not on the window's thread.
  p.commands.emplace_back("notify",
                          plugin_command(&blocking, [notifier](Args& args) -> Result<Reply> {
                            std::string title = TRY(args.text("title"));
                            auto body = TRY(args.opt_text("body"));
                            // Checked after the arguments, so a bad title is reported first even
                            // with no notifier.
                            if (!notifier) return error("no notification service");
                            TRY(notifier->notify(title, body.value_or("")));
                            return Reply(json(nullptr));
                          }));
  return p;
}

Plugin make_automation_plugin(TaskPool& blocking) {
  Plugin p{"automation", {}};
  p.commands.emplace_back("emit", plugin_command(&blocking, [](Args& args) -> Result<Reply> {
                            int64_t count = TRY(args.integer("count"));
                            if (count < 0 || count > 1'000'000)
                              return error("count must be 0 to 1000000");
                            auto channel = TRY(args.channel("onEvent"));
                            // A count of 3 sends n as 0, 1 and 2 and answers 3; a count of 0 sends
                            // nothing and answers 0.
                            for (int64_t i = 0; i < count; ++i) channel->send(json{{"n", i}});
                            return Reply(json(count));
                          }));
  return p;
}

}  // namespace vardel::shell
