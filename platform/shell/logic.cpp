/*
 * Pure decisions behind the shell's page: looking up and unpacking embedded files, checking keys
 * and permissions, and judging how to draw and whether to reload. An asset is found by path first
 * and decompressed from the entry found. Access control runs in a chain: the manifests say what
 * plugins offer, the capability names what is granted, and `AccessList::build` joins the two into
 * the map that `check` consults. Apart from `PageRestarts`, which remembers recent ends, results
 * depend only on the arguments and on constant tables.
 */
#include "platform/shell/logic.h"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace vardel::shell {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  // The binary search relies on the table's byte order; an entry out of place could go unfound.
  auto it = std::lower_bound(
      table.begin(), table.end(), path,
      [](const Asset& a, std::string_view p) { return std::string_view(a.path) < p; });
  // `lower_bound` gives the first path not less than the one asked for, which may be a different
  // file.
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_asset(const Asset& asset) {
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return error("brotli decoder could not start");
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output space offered, the decoder keeps the output in its own buffer and
    // `BrotliDecoderTakeOutput` hands it over. That chunk is only valid until the next decoder
    // call, so it is appended at once.
    size_t avail_out = 0;
    rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    size_t n = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(st, &n);
    out.append(reinterpret_cast<const char*>(chunk), n);
  }
  BrotliDecoderDestroyInstance(st);
  // All the input was given up front, so a decoder that still wants more means truncated data and
  // fails here too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return errorf("asset {} is damaged", asset.path);
  return out;
}

std::string_view mime_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Only the last path segment is searched for a dot, so `a.b/LICENSE` counts as having no
  // extension.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    // Licence texts ship without an extension.
    return name.starts_with("LICENSE") ? "text/plain; charset=utf-8" : "application/octet-stream";
  }
  // The last dot decides: `app.min.js` gives `.js`. The comparison is case-sensitive, so `.JS`
  // falls through to the generic type.
  std::string_view ext = name.substr(dot);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

const std::string& content_security_policy() {
  static const std::string csp =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src ipc: http://ipc.localhost 'self'";
  return csp;
}

bool key_matches(std::string_view expected, std::string_view given) {
  // The length of the key is no secret (always 20); its bytes are.
  unsigned diff = expected.size() == given.size() ? 0u : 1u;
  // The loop runs over the whole expected key without leaving early. A shorter `given` is padded
  // with zeros, and the length difference already in `diff` keeps padding from making a match.
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(expected[i]) ^ g;
  }
  // An empty expected key matches nothing, not even an empty `given`.
  return diff == 0 && !expected.empty();
}

static constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string channel_ref(uint64_t id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

std::optional<uint64_t> parse_channel_ref(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (!std::string_view(s).starts_with(kChannelPrefix)) return std::nullopt;
  const char* begin = s.data() + kChannelPrefix.size();
  const char* end = s.data() + s.size();
  uint64_t id = 0;
  auto [p, ec] = std::from_chars(begin, end, id);
  // The digits must fill the rest of the text: `__CHANNEL__:12` gives 12, while `__CHANNEL__:12x`,
  // a sign or a number beyond 64 bits gives nothing.
  if (ec != std::errc() || p != end || begin == end) return std::nullopt;
  return id;
}

Result<AccessList> AccessList::build(std::span<const PluginManifest> manifests,
                                     std::span<const std::string> granted) {
  // These pointers lead into `manifests` and are used only during the build; the finished list
  // holds copies of the strings.
  std::map<std::string, const Permission*> permissions;
  std::map<std::string, std::vector<std::string>> sets;
  for (const auto& m : manifests) {
    for (const auto& p : m.permissions) permissions[p.id] = &p;
    sets[m.plugin + ":default"] = m.default_permissions;
    for (const auto& s : m.sets) sets[s.id] = s.permissions;
  }
  // Expand the grants into single permissions, in the order granted.
  std::vector<const Permission*> expanded;
  std::set<std::string> seen;
  for (const auto& id : granted) {
    std::vector<std::string> ids;
    // Sets expand one level only: a set's members are looked up as permissions, so a set named
    // inside a set ends in the unknown-permission error.
    if (auto s = sets.find(id); s != sets.end())
      ids = s->second;
    else
      ids.push_back(id);
    for (const auto& pid : ids) {
      auto p = permissions.find(pid);
      if (p == permissions.end()) return errorf("unknown permission `{}`", pid);
      // A permission granted both through a set and by itself is kept once, so it appears once per
      // command in `entries()`.
      if (seen.insert(pid).second) expanded.push_back(p->second);
    }
  }
  AccessList acl;
  std::set<std::pair<std::string, std::string>> denied;
  for (const Permission* p : expanded) {
    std::string plugin = p->id.substr(0, p->id.find(':'));
    for (const auto& cmd : p->allow) acl.allowed_[{plugin, cmd}].push_back(p->id);
    for (const auto& cmd : p->deny) denied.insert({plugin, cmd});
  }
  // Denials are applied after every allow is in, so a denial wins whatever the order of the
  // grants.
  for (const auto& d : denied) acl.allowed_.erase(d);
  return acl;
}

Result<void> AccessList::check(std::string_view plugin, std::string_view command) const {
  if (allowed_.contains({std::string(plugin), std::string(command)})) return ok();
  return errorf("{}.{} not allowed", plugin, command);
}

namespace {

// The id takes dashes while the command keeps its underscores, because `check` compares the
// command as called: `toggle_maximize` of `window` becomes `window:allow-toggle-maximize`.
Permission allow(const std::string& plugin, const std::string& command) {
  std::string name = command;
  std::replace(name.begin(), name.end(), '_', '-');
  return Permission{plugin + ":allow-" + name, {command}, {}};
}

// `commands` are spelled with underscores but `defaults` with dashes, since they are appended to
// `allow-` unchanged. A default that fits no command surfaces only when `AccessList::build`
// expands the set.
PluginManifest manifest(const std::string& plugin, std::vector<std::string> commands,
                        std::vector<std::string> defaults) {
  PluginManifest m{plugin, {}, {}, {}};
  for (const auto& c : commands) m.permissions.push_back(allow(plugin, c));
  for (const auto& d : defaults) m.default_permissions.push_back(plugin + ":allow-" + d);
  return m;
}

}  // namespace

std::vector<PluginManifest> plugin_manifests(bool automation) {
  std::vector<PluginManifest> out = {
      manifest("app", {"version", "name"}, {"version", "name"}),
      manifest("window", {"is_maximized", "minimize", "toggle_maximize", "close", "start_dragging"},
               {"is-maximized"}),
      manifest("notification", {"notify", "is_permission_granted"},
               {"notify", "is-permission-granted"}),
      manifest("updater", {"check", "download", "install", "download_and_install"},
               {"check", "download", "install", "download-and-install"}),
      manifest("process", {"exit", "restart"}, {"exit", "restart"}),
  };
  if (automation) out.push_back(manifest("automation", {"emit"}, {"emit"}));
  return out;
}

// The window default covers only `is_maximized`, so the other window commands are granted singly.
// `notification` commands and `process` `exit` are declared but not granted, so `check` refuses
// them. Pass the same `automation` value to `plugin_manifests`: granting `automation:default`
// without its manifest makes the build fail.
std::vector<std::string> capability_permissions(bool automation) {
  std::vector<std::string> out = {"app:default",           "window:default",
                                  "window:allow-minimize", "window:allow-toggle-maximize",
                                  "window:allow-close",    "window:allow-start-dragging",
                                  "updater:default",       "process:allow-restart"};
  if (automation) out.push_back("automation:default");
  return out;
}

bool renders_only_in_software(std::span<const std::string> device_extensions) {
  return std::ranges::all_of(device_extensions, [](const std::string& extensions) {
    std::string_view rest = extensions;
    while (!rest.empty()) {
      size_t end = rest.find(' ');
      // Whole blank-separated names are compared, so a longer extension name that merely contains
      // this one does not count. For the last name `end` is `npos`, and `substr` takes the rest.
      if (rest.substr(0, end) == "EGL_MESA_device_software") return true;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return false;
  });
}

// Ends that are 60 s old or older drop out, then this one is counted, even when the answer is no.
// Ends at 0, 10 and 20 s reload the page; one at 50 s is the fourth and does not. One at 75 s does
// again, as only 20, 50 and 75 remain. Pruning from the front needs times that never run
// backwards.
bool PageRestarts::ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() <= kLimit;
}

}  // namespace vardel::shell
