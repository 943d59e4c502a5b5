#pragma once
// Start-up work that runs before any command: moving the data of earlier product names, and
// the setup step that opens the database, brings it to the current format and builds the
// application state.
#include <chrono>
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

// Every running instance holds the lock of `instance.lock` in the data folder, shared, for its
// whole life. A start that can take it alone knows that no other instance is at work, so what
// an earlier run left half done belongs to no one. Answers the held file and whether this start
// is alone. A start that finds the lock held alone by another (an instance clearing leftovers)
// waits for it up to `wait`, then fails with a text that says so.
Result<std::pair<std::unique_ptr<Fd>, bool>> take_instance_lock(
    const std::filesystem::path& data_dir, std::chrono::milliseconds wait);
inline constexpr std::chrono::milliseconds kInstanceLockWait{5000};

// The whole setup step on `data_dir`. Errors are the failing step's text. A start with no
// other instance running on the folder first clears what interrupted work left: imports that
// never received their file, partial uploads and downloads.
Result<std::unique_ptr<AppState>> setup_app(
    const std::filesystem::path& data_dir, Services services,
    std::chrono::milliseconds instance_lock_wait = kInstanceLockWait);

// The fatal text of a failed setup step.
std::string setup_failure_text(const std::string& error);

}  // namespace vardel
