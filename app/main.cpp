// The program's entry point: moves the data of earlier product names, configures the shell
// (invoke key, plugins, dispatcher, setup step), builds the application context on its own
// thread and runs the event loop for the rest of the process's life.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/system.h"
#include "base/base64.h"
#include "base/log.h"
#include "core/setup.h"
#include "dictation/catalogue.h"
#include "dictation/commands.h"
#include "dictation/scripted.h"
#include "models/commands.h"
#include "platform/os/paths.h"
#include "platform/shell/failure.h"
#include "platform/shell/instance.h"
#include "platform/shell/shell.h"
#include "platform/update/minisign.h"
#include "platform/update/updater.h"
#include "platform/update/version.h"

namespace vardel::shell {
// The generated table of embedded interface files, sorted by path.
extern const Asset kAssets[];
extern const size_t kAssetCount;
}  // namespace vardel::shell

using namespace vardel;

namespace {

void print_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
}

[[noreturn]] void fatal(const std::string& text, int status = 1) {
  print_error(text);
  _exit(status);
}

// A start that cannot go on: the text on standard error and, unless WebDriver drives the run,
// in a message window. A start that holds its data folder's claim keeps it until it ends, and
// from here on tells every later start that it cannot start; the message window, not the main
// window it never showed, is what comes forward for them. Main thread.
[[noreturn]] void fatal_start(const std::string& text, bool automation,
                              shell::WindowClaim* claim = nullptr) {
  if (claim) claim->refuse(text);
  shell::tell_start_failure(text, automation, {print_error, shell::show_failure_window});
  _exit(1);
}

// The window's tests dictate where there is neither a speech engine nor a microphone: an
// automation run given VARDEL_TEST_DICTATION (a script file) hears that script instead. No
// other run ever looks at the variable.
DictationServices* test_dictation(bool automation) {
  if (!automation) return nullptr;
  const char* file = std::getenv("VARDEL_TEST_DICTATION");
  if (!file || !*file) return nullptr;
  std::ifstream in(file);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) fatal(std::string("error while running Vardel: cannot read ") + file);
  auto script = parse_dictation_script(text);
  if (!script) fatal("error while running Vardel: VARDEL_TEST_DICTATION: " + script.error());
  std::fprintf(stderr, "[dictation] scripted %s (%s)\n",
               script->scripted_engine ? "engine and microphone" : "microphone", file);
  return new DictationServices(scripted_dictation_services(std::move(script).value()));
}

// What the desktop gave this start to hand the focus on with: a startup-notification id under
// X11, an activation token under Wayland.
std::string startup_id() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* id = std::getenv(name); id && *id) return id;
  return "";
}

// The application context: fixed at build time, checked once before the window exists.
struct AppContext {
  shell::WindowConfig window;
  std::span<const shell::Asset> assets;
};

Result<AppContext> build_context() {
  AppContext ctx;
  ctx.assets = std::span<const shell::Asset>(shell::kAssets, shell::kAssetCount);
  if (!shell::find_asset(ctx.assets, "/index.html")) return error("the embedded page is missing");
  auto cfg = update::build_config();
  if (!update::parse_version(cfg.current_version))
    return errorf("the version `{}` is not a semantic version", cfg.current_version);
  TRY(update::parse_public_key(cfg.pubkey));
  return ctx;
}

void* context_thread(void* out) {
  auto r = build_context();
  if (!r) {
    std::fprintf(stderr, "building the application context failed: %s\n", r.error().c_str());
    std::fflush(nullptr);
    _exit(101);
  }
  *static_cast<AppContext*>(out) = std::move(r).value();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // `vardel --version` answers without a window or any data: packaging checks call it.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Vardel %s\n", update::build_config().current_version.c_str());
    return 0;
  }

  log_startup_step("main");
  // 1. Earlier products' data moves before anything can open it.
  if (auto base = data_base_folder()) migrate_legacy_data(*base);

  // 2. The invoke key of this run.
  SystemRandom* random = new SystemRandom();
  unsigned char key_bytes[16];
  if (!random->fill(key_bytes, sizeof key_bytes))
    fatal("error while running Vardel: no entropy for the invoke key");

  bool automation = false;
  std::vector<std::string> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  // Finding the data folder is the setup step's first step, and its failure reads as the setup
  // step's. It is told before the window is made: the page's own storage lives in that folder.
  auto data_dir = app_data_folder();
  if (!data_dir) fatal_start(setup_failure_text(std::string(kUnknownPath)), automation);

  // One window per data folder: a start on a folder whose window is open brings that window
  // forward and ends here. A WebDriver start drives the window it starts, so it waits for the
  // folder instead.
  shell::WindowClaim* claim = nullptr;
  {
    shell::ClaimOptions options;
    options.startup_id = startup_id();
    options.hand_over = !automation;
    auto outcome = shell::claim_window(*data_dir, options);
    if (!outcome) {
      // The start's own set-up says what is wrong with the folder, if anything is.
      log_warning("the window runs without a claim on its data folder: " + outcome.error());
    } else if (std::holds_alternative<shell::HandedOver>(outcome.value())) {
      log_debug("the window already open on this data folder came forward");
      return 0;
    } else if (std::holds_alternative<shell::Unanswered>(outcome.value())) {
      fatal_start("error while running Vardel: another window holds " + data_dir->string() +
                      (automation ? "" : " and does not answer"),
                  automation);
    } else if (auto* failed = std::get_if<shell::CannotStart>(&outcome.value())) {
      // That start's own message window says why, and came forward for this one: this start
      // shows nothing of its own.
      fatal("error while running Vardel: another start holds " + data_dir->string() +
            " and cannot start" + (failed->reason.empty() ? "" : ": " + failed->reason));
    } else {
      claim = std::get<std::unique_ptr<shell::WindowClaim>>(outcome.value()).release();
    }
  }

  std::filesystem::path executable = executable_path().value_or(argv[0]);

  // Process-lifetime services: never released, so no worker outlives what it uses.
  auto* runtime = new Runtime();
  auto* secrets = make_system_secret_store().release();
  auto* spawner = make_system_spawner([runtime](auto job) {
                    runtime->blocking.spawn(std::move(job));
                  }).release();
  auto* notifier = make_system_notifier("Vardel").release();
  auto* clock = new SystemClock();
  // Without a home folder there is no downloads folder, and an export says so.
  Services services{secrets,
                    spawner,
                    notifier,
                    clock,
                    random,
                    runtime,
                    downloads_folder().value_or(std::filesystem::path())};
  DictationServices* dictation = test_dictation(automation);

  shell::ShellConfig config;
  config.invoke_key = z85_encode(key_bytes, sizeof key_bytes);
  config.automation = automation;
  config.data_dir = *data_dir;
  config.executable = executable;
  config.argv = args;

  static AppState* state = nullptr;
  static Dispatcher* dispatcher = nullptr;

  // 3. Plugins, in order; a refusal is fatal.
  auto* sh = new shell::Shell(config);
  if (claim) claim->serve([sh](const std::string& id) { return sh->present(id); });
  std::vector<shell::Plugin> plugins;
  plugins.push_back(shell::make_notification_plugin(notifier, runtime->blocking));
  plugins.push_back(shell::make_updater_plugin([] { return state; }, runtime->workers));
  plugins.push_back(shell::make_process_plugin(executable, args));
  if (automation) plugins.push_back(shell::make_automation_plugin(runtime->blocking));
  for (auto& p : plugins) {
    std::string name = p.name;
    if (auto r = sh->register_plugin(std::move(p)); !r)
      fatal("error while running Vardel: plugin " + name + ": " + r.error());
  }

  // 4. The dispatcher and the setup step that makes the state it needs.
  sh->set_dispatcher([] { return dispatcher; });
  std::filesystem::path dir = *data_dir;
  sh->set_setup([dir, services, dictation, automation, claim] {
    auto made = make_app_state(dir, services, dictation);
    log_startup_step("the state made");
    // A failed setup step ends the program here, inside the loop, with its own text, before
    // the main window shows.
    if (!made) fatal_start(setup_failure_text(made.error()), automation, claim);
    state = made.value().release();
    dispatcher = new Dispatcher(*state, command_table());
  });

  // The page's process ended. A tutor reply still streaming has no page left to show or store
  // it: the stream stops, and the learner's message, stored already, is answered again when the
  // session opens. A dictation stops too, so that no microphone stays open without its controls.
  // Voice-model and update downloads go on: what they fetch stays useful to the next page.
  sh->set_page_gone([runtime] {
    if (!state) return;
    runtime->workers.spawn([app = state] {
      cancel_all_streams(*app);
      if (auto r = cancel_dictation(*app); !r)
        log_warning("the dictation did not stop: " + r.error());
    });
  });

  // 5. The application context, built on its own thread with an 8 MiB stack.
  AppContext ctx;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8388608) != 0 ||
      pthread_create(&thread, &attr, context_thread, &ctx) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  log_startup_step("the context built");
  // 6. The window and the loop. The assets were checked by the context.
  sh->set_assets(ctx.assets);
  if (auto run = sh->run(ctx.window); !run) fatal("error while running Vardel: " + run.error());
  // Downloads still running when the window closes are called off, so their partial files go.
  cancel_all_downloads(std::chrono::seconds(2));
  std::fflush(nullptr);
  _exit(0);
}
