#pragma once
// Desktop services: starting a program, showing a notification.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vardel::os {

// Hands a job that blocks (waiting for a child, a D-Bus answer) to a thread that may wait.
using RunBlocking = std::function<void(std::function<void()>)>;

// Starts `argv` (argv[0] looked up on PATH) as a child that inherits the standard streams,
// never through a shell. Answers once the child has started; a job given to `run_blocking`
// reaps it, so none lingers as a zombie.
Result<void> spawn_program(const std::vector<std::string>& argv, const RunBlocking& run_blocking);

// A desktop notification over D-Bus (libnotify) from the application `app_name`.
Result<void> show_notification(const std::string& app_name, const std::string& title,
                               const std::string& body);

}  // namespace vardel::os
