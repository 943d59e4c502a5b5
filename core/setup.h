#pragma once
// Start-up work that runs before any command: moving the data of earlier product names, and
// the setup step that opens the database, brings it to the current format and builds the
// application state.
#include <filesystem>
#include <functional>
#include <memory>

#include "core/app_state.h"

namespace vardel {

// Renames `from` to `to` unless `to` exists; 0 or an errno value.
using RenameFn = std::function<int(const std::filesystem::path&, const std::filesystem::path&)>;
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the data folders and database files of the product's earlier names ("pellora",
// then "quorin") in `base` into `base`/app.vardel.desktop. Silent: a failed folder move ends
// it, a failed file move is skipped. A database moves as a unit (main file, -wal, -shm), and
// only when none of the current three files exists.
void migrate_legacy_data(const std::filesystem::path& base,
                         const RenameFn& rename = rename_no_replace);

// Brings an open database to the current format: schema, added columns, one-time
// migrations, first review states, the trash purge and the provider-id rewrite.
Result<void> bring_up_database(Db& db, Services& services);

// Removes the regular files named "*.part" in `dir`: transfers that never finished.
void remove_part_files(const std::filesystem::path& dir);

// The whole setup step on `data_dir`. Errors are the failing step's text. A start with no
// other instance running on the folder first clears what interrupted work left: imports that
// never received their file, partial uploads and downloads.
Result<std::unique_ptr<AppState>> setup_app(const std::filesystem::path& data_dir,
                                            Services services);

// The fatal text of a failed setup step.
std::string setup_failure_text(const std::string& error);

}  // namespace vardel
