#pragma once
// The app's log: GLib's message log under the domain "vardel". Debug lines are shown only when
// G_MESSAGES_DEBUG names the domain (or "all"); warnings always go to the standard error.
#include <string_view>

namespace vardel {

void log_debug(std::string_view text);
void log_warning(std::string_view text);

// A debug line "start-up: <step> at <ms> ms", timed from the process's start: where a start
// spends its time before the window shows its page.
void log_startup_step(std::string_view step);

}  // namespace vardel
