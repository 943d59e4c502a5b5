#include "base/log.h"

#include <glib.h>

#include <string>

namespace vardel {

void log_debug(std::string_view text) {
  g_log("vardel", G_LOG_LEVEL_DEBUG, "%s", std::string(text).c_str());
}

void log_warning(std::string_view text) {
  g_log("vardel", G_LOG_LEVEL_WARNING, "%s", std::string(text).c_str());
}

}  // namespace vardel
