#include "platform/os/desktop.h"

#include <libnotify/notify.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace vardel {

namespace {

class PosixSpawner final : public Spawner {
 public:
  explicit PosixSpawner(RunBlocking run_blocking) : run_blocking_(std::move(run_blocking)) {}
  Result<void> spawn(const std::vector<std::string>& argv) override {
    if (argv.empty()) return error("nothing to start");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return Error::from_errno(rc);
    // Nobody waits for the child's answer; reap it so it never lingers as a zombie.
    run_blocking_([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
    return ok();
  }

 private:
  RunBlocking run_blocking_;
};

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app) : app_(std::move(app)) {}
  Result<void> notify(const std::string& title, const std::string& body) override {
    {
      std::lock_guard lock(init_mutex_);
      if (!notify_is_initted() && !notify_init(app_.c_str()))
        return error("notifications unavailable");
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* err = nullptr;
    gboolean shown = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!shown) {
      std::string text = err && err->message ? err->message : "notification failed";
      if (err) g_error_free(err);
      return error(text);
    }
    return ok();
  }

 private:
  std::string app_;
  std::mutex init_mutex_;
};

}  // namespace

std::unique_ptr<Spawner> make_system_spawner(RunBlocking run_blocking) {
  return std::make_unique<PosixSpawner>(std::move(run_blocking));
}

std::unique_ptr<Notifier> make_system_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace vardel
