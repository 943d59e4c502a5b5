/*
 * Hands messages to GLib's logger as "%s" arguments, so percent signs in them are not read as a
 * format, and copies each view into a std::string first because g_log needs the terminating null
 * that a string_view may lack.
 */
#include "base/log.h"

#include <glib.h>

#include <chrono>
#include <string>

namespace vardel {

namespace {
// Set while the program's statics are made, before main.
const auto kProcessStart = std::chrono::steady_clock::now();
}  // namespace

void log_debug(std::string_view text) {
  g_log("vardel", G_LOG_LEVEL_DEBUG, "%s", std::string(text).c_str());
}

void log_warning(std::string_view text) {
  g_log("vardel", G_LOG_LEVEL_WARNING, "%s", std::string(text).c_str());
}

void log_startup_step(std::string_view step) {
  auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessStart)
          .count();
  g_log("vardel", G_LOG_LEVEL_DEBUG, "start-up: %s at %.1f ms", std::string(step).c_str(), ms);
}

}  // namespace vardel
