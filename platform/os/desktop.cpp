/*
 * Starts programs and shows notifications, turning system failures into error results.
 * spawn_program hands its wait to the caller's runner, while show_notification blocks the calling
 * thread until the notification service has answered.
 */
#include "platform/os/desktop.h"

#include <libnotify/notify.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace vardel::os {

Result<void> spawn_program(const std::vector<std::string>& argv, const RunBlocking& run_blocking) {
  if (argv.empty()) return error("nothing to start");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno. The pointers in args refer to
  // argv's strings, which outlive the call.
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return Error::from_errno(rc);
  // Nobody waits for the child's answer; reap it so it never lingers as a zombie.
  run_blocking([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return ok();
}

Result<void> show_notification(const std::string& app_name, const std::string& title,
                               const std::string& body) {
  {
    static std::mutex init_mutex;
    // Keeps two threads from initialising libnotify at once; after a failed attempt the next call
    // tries again.
    std::lock_guard lock(init_mutex);
    if (!notify_is_initted() && !notify_init(app_name.c_str()))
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

}  // namespace vardel::os
