#pragma once
// The desktop shell over GTK 3 and WebKitGTK: one frameless window showing the embedded
// interface, the command transport between the page and the dispatcher, ordered event
// channels, and the plugins (notification, updater, process, and the window's own commands).
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/call.h"
#include "core/dispatch.h"
#include "platform/shell/logic.h"

namespace vardel::shell {

struct ShellConfig {
  std::string invoke_key;
  bool automation = false;  // WebDriver sessions allowed (tests only)
  std::filesystem::path data_dir;
  std::filesystem::path executable;  // what a restart runs
  std::vector<std::string> argv;     // what a restart passes
  std::span<const Asset> assets;
};

// A plugin command runs on the main thread with its JSON arguments; it answers through
// `respond` from any thread, once.
using PluginResponder = std::function<void(Result<Reply>)>;
using PluginHandler = std::function<void(Call& call, PluginResponder respond)>;

struct Plugin {
  std::string name;
  std::vector<std::pair<std::string, PluginHandler>> commands;
};

// A plugin command in the dispatcher's shape: `body` decodes its arguments, does its work and
// answers. It runs as a task on `pool`, or on the calling (window) thread when `pool` is null,
// for the work that belongs there.
PluginHandler plugin_command(TaskPool* pool, CommandBody body);

// The window as the application context describes it.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Vardel";
  std::string url = "index.html";
  int width = 1320;
  int height = 860;
  int min_width = 1000;
  int min_height = 600;
};

class Shell {
 public:
  explicit Shell(ShellConfig config);

  // Refused for the names the shell keeps for itself.
  Result<void> register_plugin(Plugin plugin);
  // The program's commands; set once, before run().
  void set_dispatcher(std::function<Dispatcher*()> dispatcher) {
    dispatcher_ = std::move(dispatcher);
  }
  // Runs once on the main thread when the loop is ready, before the page can call anything. A
  // setup step that fails ends the process itself, with its own text.
  void set_setup(std::function<void()> setup) { setup_ = std::move(setup); }
  // Runs on the main thread when the page's process has ended, before the page is loaded
  // again: the work the page had started that only it could have ended stops here.
  void set_page_gone(std::function<void()> page_gone) { page_gone_ = std::move(page_gone); }
  void set_assets(std::span<const Asset> assets);

  // Opens the window and runs the event loop until it closes. Errors: the display could not be
  // opened, the access list could not be built.
  Result<void> run(const WindowConfig& window);

  // Brings the window forward for another start on the same data folder, passing on the
  // desktop's startup id when there is one; while a failure window shows why the start cannot
  // go on, that comes forward instead. Callable from any thread; answers once it has come
  // forward, or false when the window was never shown, there is none any more or the loop did
  // not get to it.
  bool present(const std::string& startup_id);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::function<Dispatcher*()> dispatcher_;
  std::function<void()> setup_;
  std::function<void()> page_gone_;
};

// Shows why the app cannot start in a message window of its own, before or instead of the main
// window, and returns once it is closed; false when there is no display. While it shows, it is
// what comes forward for another start. Main thread only.
bool show_failure_window(const std::string& text);

// The updater plugin, running on `workers`; `state` answers the application state once the
// setup step made it.
Plugin make_updater_plugin(std::function<AppState*()> state, TaskPool& workers);
Plugin make_process_plugin(const std::filesystem::path& executable, std::vector<std::string> argv);
// Notifications are shown from `blocking`: the desktop answers over D-Bus.
Plugin make_notification_plugin(Notifier* notifier, TaskPool& blocking);
// Test-only commands, registered only for automation runs: `emit` sends `count` events
// {"n": i} on the channel `onEvent` and answers the count.
Plugin make_automation_plugin(TaskPool& blocking);

}  // namespace vardel::shell
