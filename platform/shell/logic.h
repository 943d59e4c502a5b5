#pragma once
// The shell's decisions that need no window: the embedded asset table, the content security
// policy, the invoke-key check, the page's access list, the channel references and how the view
// draws. Kept apart
// from GTK so they are tested without a display.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vardel::shell {

// The page's origin: the shell's own scheme with a fixed host.
inline constexpr const char* kScheme = "vardel";
inline constexpr const char* kOrigin = "vardel://localhost";
// Program commands are POSTed to kIpcPrefix + name, plugin commands to
// kPluginPrefix + plugin + "/" + command; both carry the invoke key in kKeyHeader.
inline constexpr std::string_view kIpcPrefix = "/__ipc/";
inline constexpr std::string_view kPluginPrefix = "/__plugin/";
inline constexpr const char* kKeyHeader = "x-vardel-key";

// One embedded interface file, brotli-compressed; the table is sorted by path in byte order.
struct Asset {
  const char* path;
  const unsigned char* data;
  size_t size;
};

const Asset* find_asset(std::span<const Asset> table, std::string_view path);
Result<std::string> decompress_asset(const Asset& asset);
// The Content-Type for a path, by its extension.
std::string_view mime_type(std::string_view path);

// The policy sent with the page, directives in their fixed order.
const std::string& content_security_policy();

// Compares the invoke key in time independent of where the texts differ.
bool key_matches(std::string_view expected, std::string_view given);

// A channel reference as the page serialises it, and back.
std::string channel_ref(uint64_t id);
std::optional<uint64_t> parse_channel_ref(const json& value);

// What a plugin declares about its commands.
struct Permission {
  std::string id;  // "<plugin>:<name>", e.g. "window:allow-minimize"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
struct PermissionSet {
  std::string id;
  std::vector<std::string> permissions;
};
struct PluginManifest {
  std::string plugin;
  std::vector<std::string> default_permissions;  // the plugin's "<plugin>:default" set
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// The ordered map from (plugin, command) to the permissions that allow it, built from the
// manifests and the identifiers the capability grants ("<plugin>:default", a set or a single
// permission). A command that some granted permission denies is not in the map.
class AccessList {
 public:
  static Result<AccessList> build(std::span<const PluginManifest> manifests,
                                  std::span<const std::string> granted);
  // Ok when the page may call it; otherwise the refusal text.
  Result<void> check(std::string_view plugin, std::string_view command) const;
  const std::map<std::pair<std::string, std::string>, std::vector<std::string>>& entries() const {
    return allowed_;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> allowed_;
};

// The manifests of the shell's plugins and the capability of the main window.
std::vector<PluginManifest> plugin_manifests(bool automation);
std::vector<std::string> capability_permissions(bool automation);

// Whether the graphics devices the system's EGL lists, given by their extension strings, are all
// software rasterisers (Mesa's llvmpipe or softpipe standing in for a missing GPU): no device
// there draws in hardware, so accelerated compositing would only be the processor drawing the
// whole window again. No device at all counts as software too.
bool renders_only_in_software(std::span<const std::string> device_extensions);

// The query the shell puts on the page's address when it loads the page again because the
// page's process ended: the page tells the learner so.
inline constexpr std::string_view kRestartedQuery = "restarted";

// Whether the page is loaded again after its process ended. A page whose process ends again
// and again soon after loading would only flicker between a dead window and a new one: after
// kLimit loads within kWindow the shell stops and asks the learner. Main thread only.
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // The page's process ended at `now`: whether the page is loaded again.
  bool ended(Clock::time_point now);
  // The learner asked for the page again: the count starts over.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;  // the ends within the last kWindow
};

}  // namespace vardel::shell
