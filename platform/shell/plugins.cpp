// The plugins the page reaches besides the window: updater, process, notification, and the
// automation helpers of test runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/runtime.h"
#include "platform/os/desktop.h"
#include "platform/os/paths.h"
#include "platform/shell/shell.h"
#include "platform/update/install.h"
#include "platform/update/updater.h"

namespace vardel::shell {
namespace {

// Releases found by a check, and the verified archives downloaded for them, by handle. The
// page names a handle only: it never hands over bytes or an address to install from.
struct UpdateStore {
  std::mutex mutex;
  int64_t next = 1;
  std::map<int64_t, update::Release> releases;
  std::map<int64_t, std::string> archives;
};

json progress_event(const char* name, json data) {
  json e = {{"event", name}};
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

Result<void> download_into(AppState& state, UpdateStore& store, int64_t rid,
                           const std::shared_ptr<Channel>& channel) {
  update::Release release;
  {
    std::lock_guard lock(store.mutex);
    auto it = store.releases.find(rid);
    if (it == store.releases.end()) return error("no such update");
    release = it->second;
  }
  update::DownloadProgress progress;
  progress.started = [&](std::optional<uint64_t> length) {
    channel->send(
        progress_event("Started", json{{"contentLength", length ? json(*length) : json(nullptr)}}));
  };
  progress.chunk = [&](uint64_t n) {
    channel->send(progress_event("Progress", json{{"chunkLength", n}}));
  };
  std::string archive =
      TRY(update::download_update(state.client, update::build_config(), release, progress));
  channel->send(progress_event("Finished", nullptr));
  std::lock_guard lock(store.mutex);
  store.archives[rid] = std::move(archive);
  return ok();
}

Result<void> install_held(UpdateStore& store, int64_t rid,
                          const std::filesystem::path& executable) {
  std::string archive;
  {
    std::lock_guard lock(store.mutex);
    auto it = store.archives.find(rid);
    if (it == store.archives.end()) return error("the update has not been downloaded");
    archive = it->second;
  }
  return update::install_archive(archive, executable);
}

}  // namespace

Plugin make_updater_plugin(std::function<AppState*()> state_of) {
  auto store = std::make_shared<UpdateStore>();
  std::filesystem::path executable = executable_path().value_or(std::filesystem::path());
  // Every command body runs on the workers: network, disk and signature checks never block
  // the window.
  auto on_worker = [state_of](PluginResponder respond,
                              std::function<Result<Reply>(AppState&)> body) {
    AppState* state = state_of();
    if (!state) return respond(error("the application is not set up"));
    state->services.runtime->workers.spawn([state, respond, body] {
      try {
        respond(body(*state));
      } catch (const std::exception& e) {
        respond(errorf("update failed: {}", e.what()));
      }
    });
  };
  Plugin p{"updater", {}};
  p.commands.emplace_back("check", [=](Call& call, PluginResponder respond) {
    Args args(call);
    auto timeout = args.opt_integer("timeout");
    if (!timeout) return respond(timeout.take_error());
    long ms = timeout.value() ? static_cast<long>(*timeout.value()) : 30000;
    on_worker(respond, [store, ms](AppState& state) -> Result<Reply> {
      auto found = TRY(update::check_for_update(state.client, update::build_config(), ms));
      if (!found) return Reply(json(nullptr));
      std::lock_guard lock(store->mutex);
      int64_t rid = store->next++;
      store->releases[rid] = *found;
      return Reply(json{{"rid", rid},
                        {"version", found->version},
                        {"currentVersion", update::build_config().current_version},
                        {"date", found->pub_date.empty() ? json(nullptr) : json(found->pub_date)},
                        {"body", found->notes}});
    });
  });
  auto download = [=](bool then_install) {
    return [=](Call& call, PluginResponder respond) {
      Args args(call);
      auto rid = args.integer("rid");
      if (!rid) return respond(rid.take_error());
      auto channel = args.channel("onEvent");
      if (!channel) return respond(channel.take_error());
      on_worker(respond, [=, rid = *rid, channel = *channel](AppState& state) -> Result<Reply> {
        TRY(download_into(state, *store, rid, channel));
        if (then_install) TRY(install_held(*store, rid, executable));
        return Reply(json(nullptr));
      });
    };
  };
  p.commands.emplace_back("download", download(false));
  p.commands.emplace_back("download_and_install", download(true));
  p.commands.emplace_back("install", [=](Call& call, PluginResponder respond) {
    Args args(call);
    auto rid = args.integer("rid");
    if (!rid) return respond(rid.take_error());
    on_worker(respond, [=, rid = *rid](AppState&) -> Result<Reply> {
      TRY(install_held(*store, rid, executable));
      return Reply(json(nullptr));
    });
  });
  return p;
}

Plugin make_process_plugin(const std::filesystem::path& executable, std::vector<std::string> argv) {
  Plugin p{"process", {}};
  p.commands.emplace_back("exit", [](Call& call, PluginResponder) {
    Args args(call);
    auto code = args.opt_integer("code");
    std::fflush(nullptr);
    _exit(code && code.value() ? static_cast<int>(*code.value()) : 0);
  });
  p.commands.emplace_back("restart", [executable, argv](Call&, PluginResponder respond) {
    // The same path, which after an install holds the new version.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    execv(executable.c_str(), args.data());
    respond(errorf("restart failed: {}", std::strerror(errno)));
  });
  return p;
}

Plugin make_notification_plugin(Notifier* notifier, TaskPool& blocking) {
  Plugin p{"notification", {}};
  p.commands.emplace_back("is_permission_granted",
                          [](Call&, PluginResponder respond) { respond(Reply(json(true))); });
  p.commands.emplace_back("notify", [notifier, &blocking](Call& call, PluginResponder respond) {
    Args args(call);
    auto title = args.text("title");
    if (!title) return respond(title.take_error());
    auto body = args.opt_text("body");
    if (!body) return respond(body.take_error());
    // The desktop's notification service answers over D-Bus: not on the window's thread.
    blocking.spawn([notifier, respond, t = *title, b = body->value_or("")] {
      auto r = notifier ? notifier->notify(t, b) : Result<void>(error("no notification service"));
      respond(r ? Result<Reply>(Reply(json(nullptr))) : Result<Reply>(r.take_error()));
    });
  });
  return p;
}

Plugin make_automation_plugin(TaskPool& blocking) {
  Plugin p{"automation", {}};
  p.commands.emplace_back("emit", [&blocking](Call& call, PluginResponder respond) {
    Args args(call);
    auto count = args.integer("count");
    if (!count) return respond(count.take_error());
    if (*count < 0 || *count > 1'000'000) return respond(error("count must be 0 to 1000000"));
    auto channel = args.channel("onEvent");
    if (!channel) return respond(channel.take_error());
    blocking.spawn([respond, n = *count, ch = *channel]() mutable {
      for (int64_t i = 0; i < n; ++i) ch->send(json{{"n", i}});
      ch.reset();
      respond(Reply(json(n)));
    });
  });
  return p;
}

}  // namespace vardel::shell
