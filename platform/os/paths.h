#pragma once
// Where the user's data lives on this desktop.
#include <filesystem>
#include <optional>

namespace vardel {

inline constexpr const char* kBundleId = "app.vardel.desktop";

// $HOME when set and not empty, else the user database's home folder when not empty.
std::optional<std::filesystem::path> home_folder();
// The folder that holds the per-application data folders: $XDG_DATA_HOME when set and
// absolute, else home + ".local/share".
std::optional<std::filesystem::path> data_base_folder();
// The application data folder: the base folder + the bundle identifier.
std::optional<std::filesystem::path> app_data_folder();
// The user's download folder: the XDG download folder, else home + "Downloads".
std::optional<std::filesystem::path> downloads_folder();
// The running executable's own path (what /proc/self/exe names).
std::optional<std::filesystem::path> executable_path();

}  // namespace vardel
