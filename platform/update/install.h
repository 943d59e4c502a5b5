#pragma once
// Installing a verified update archive: a gzip-compressed tar of the install folder's
// contents, swapped in for the folder that holds the running executable. Only a user-writable
// install made from such an archive is updated; it carries the marker file kInstallMarker.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vardel::update {

inline constexpr const char* kInstallMarker = ".vardel-install";
inline constexpr const char* kInstallFailureText =
    "A atualização não pôde ser instalada. Tente de novo mais tarde.";

// Unpacks regular files and folders of `archive` under `dest` (which must exist). Entries with
// an absolute path, a ".." step, or of any other type are refused before anything is written
// for them; a failure leaves what was written so far.
Result<void> extract_tar_gz(std::string_view archive, const std::filesystem::path& dest);

// Unpacks `archive` beside the folder holding `executable` and swaps it in. The old folder is
// kept until the new one is in place; on failure the install is left as it was.
Result<void> install_archive(std::string_view archive, const std::filesystem::path& executable);

}  // namespace vardel::update
