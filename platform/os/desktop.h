#pragma once
// Desktop services used by the links and reminders: starting a program, showing a
// notification.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vardel {

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts `argv` (argv[0] looked up on PATH) as a child that inherits the standard streams,
  // never through a shell. Answers once the child has started; the child is reaped later.
  virtual Result<void> spawn(const std::vector<std::string>& argv) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
};

// Hands a job that blocks (waiting for a child, a D-Bus answer) to a thread that may wait: the
// runtime's blocking pool.
using RunBlocking = std::function<void(std::function<void()>)>;

// Children are reaped by a job given to `run_blocking`, so none lingers as a zombie.
std::unique_ptr<Spawner> make_system_spawner(RunBlocking run_blocking);
// Desktop notifications over D-Bus (libnotify).
std::unique_ptr<Notifier> make_system_notifier(const std::string& app_name);

}  // namespace vardel
