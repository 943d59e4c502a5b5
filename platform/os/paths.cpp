/*
 * Resolves the user's folders from environment variables first and fallbacks after. The
 * application folder is built on the data base folder, which needs the home folder only when
 * $XDG_DATA_HOME does not answer; a home folder that is needed but not found passes up as no
 * value. Folders are only named here, not created or checked for existence.
 */
#include "platform/os/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vardel {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, and 16384 bytes are used then. The strings in
  // pw point into buf, so the path is built while buf still lives.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> data_base_folder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
    return fs::path(x);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<fs::path> app_data_folder() {
  auto base = data_base_folder();
  if (!base) return std::nullopt;
  return *base / kBundleId;
}

namespace {
// XDG_DOWNLOAD_DIR from user-dirs.dirs, with $HOME expanded; only absolute results count.
std::optional<fs::path> xdg_download_dir(const fs::path& home) {
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c && fs::path(c).is_absolute())
    config = c;
  else
    config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    // The key must stand at the very start of the line, which also skips commented-out entries.
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, "$HOME/Files" becomes "/home/u/Files"; 5 is the length of "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = home.string() + v.substr(5);
    if (!v.empty() && fs::path(v).is_absolute() && fs::path(v) != home) return fs::path(v);
  }
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto d = xdg_download_dir(*home)) return d;
  return *home / "Downloads";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace vardel
