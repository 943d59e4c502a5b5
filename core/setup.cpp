#include "core/setup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "core/fts.h"
#include "core/schema.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/storage/documents.h"
#include "core/storage/graph.h"
#include "core/storage/kv.h"
#include "core/storage/messages.h"
#include "core/storage/sessions.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vardel {

namespace fs = std::filesystem;

namespace {

// A status query that follows symbolic links.
bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* kSuffixes[] = {"", "-wal", "-shm"};

}  // namespace

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: check, then rename.
  if (path_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void migrate_legacy_data(const fs::path& base, const RenameFn& rename) {
  const fs::path current = base / "app.vardel.desktop";
  for (const char* name : {"pellora", "quorin"}) {
    const fs::path legacy = base / (std::string("app.") + name + ".desktop");
    if (is_folder(legacy) && !path_exists(current)) {
      if (rename(legacy, current) != 0) return;
    }
    // The database and its write-ahead log belong together: a log applied to another
    // database would rewrite it silently.
    const fs::path legacy_main = current / (std::string(name) + ".db");
    if (!path_exists(legacy_main)) continue;
    bool current_free = true;
    for (const char* suffix : kSuffixes)
      if (path_exists(current / (std::string("vardel.db") + suffix))) current_free = false;
    if (!current_free) continue;
    if (rename(legacy_main, current / "vardel.db") != 0) continue;
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path from = current / (std::string(name) + ".db" + suffix);
      if (path_exists(from)) (void)rename(from, current / (std::string("vardel.db") + suffix));
    }
  }
}

namespace {

Result<void> add_columns(Db& db, Clock& clock) {
  TRY(add_column_if_missing(db, "sessions", "doc_id", "TEXT"));
  TRY(add_column_if_missing(db, "sessions", "deleted_at", "INTEGER"));
  TRY(add_column_if_missing(db, "sessions", "subject", "TEXT"));
  // Each usage column is checked on its own, so a file that has only some of them (or that
  // stopped between two of them) still gets the rest; accounting of the prompt cache starts
  // when its first column arrives.
  bool cache_read_added =
      TRY(add_column_if_missing(db, "usage", "cache_read", "INTEGER NOT NULL DEFAULT 0"));
  TRY(add_column_if_missing(db, "usage", "cache_write", "INTEGER NOT NULL DEFAULT 0"));
  TRY(add_column_if_missing(db, "usage", "saved", "REAL NOT NULL DEFAULT 0"));
  if (cache_read_added) TRY(kv_set_row(db, "usage.cache_since", std::to_string(clock.now_ms())));
  return ok();
}

Result<void> migrate_node_sessions(Db& db) {
  if (TRY(kv_get_row(db, "migrated.node_sessions"))) return ok();
  TRY(store::link_nodes_to_their_sessions(db));
  TRY(store::sweep_orphan_nodes(db));
  return kv_set_row(db, "migrated.node_sessions", "1");
}

Result<void> migrate_message_index(Db& db) {
  if (TRY(kv_get_row(db, "migrated.msg_fts"))) return ok();
  // Built anew in one transaction: replacing row by row would read the whole index for each
  // message, and a stop half-way leaves the flag unset for the next start to build again.
  return in_transaction(db, [&]() -> Result<void> {
    TRY(store::clear_message_index(db));
    for (const store::Message& m : TRY(store::all_messages(db)))
      TRY(store::index_new_message(db, m.id, m.role, m.body));
    return kv_set_row(db, "migrated.msg_fts", "1");
  });
}

Result<void> give_initial_reviews(Db& db) {
  for (const auto& [id, created] : TRY(store::nodes_without_review(db)))
    TRY(store::insert_initial_review(db, id, created));
  return ok();
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

Result<void> rewrite_provider_ids(Db& db) {
  auto stored = TRY(kv_get_row(db, "settings"));
  if (!stored) return ok();
  if (stored->find("\"quorin\"") == std::string::npos &&
      stored->find("\"pellora\"") == std::string::npos)
    return ok();
  std::string text = *stored;
  replace_all(text, "\"provider_id\":\"quorin\"", "\"provider_id\":\"vardel\"");
  replace_all(text, "\"provider_id\":\"pellora\"", "\"provider_id\":\"vardel\"");
  return kv_set_row(db, "settings", text);
}

// Secrets that an earlier version kept in the database move into the credential store. When
// the store cannot be reached they stay where they are until a later start.
void move_legacy_secrets(Db& db, SecretStore& secrets) {
  // Blanked rows must leave no copy in the file's freed space, whatever the database
  // library's build default: secure deletion is on while they are rewritten.
  auto was = db.scalar_int("PRAGMA secure_delete");
  int64_t secure_delete = was ? was.value() : 0;
  (void)db.exec("PRAGMA secure_delete = ON");
  bool moved = false;
  if (auto row = kv_get_row(db, kAccountToken); row && *row && !(*row)->empty()) {
    auto entry = secrets.get(SecretKind::Kv, std::string(kAccountToken));
    if (entry && (!*entry || (*entry)->empty()))
      moved = kv_set(db, secrets, kAccountToken, **row).ok();
    else if (entry)  // the store already holds the current value
      moved = kv_set_row(db, kAccountToken, "").ok();
  }
  if (auto before = kv_get_row(db, "settings"); before && *before) {
    if (move_legacy_api_keys(db, secrets)) {
      auto after = kv_get_row(db, "settings");
      moved = moved || (after && *after && **after != **before);
    }
  }
  // Checkpoint so that no copy of the old pages stays in the log.
  if (moved) (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  (void)db.exec(fmt::format("PRAGMA secure_delete = {}", secure_delete));
}

}  // namespace

Result<std::pair<std::unique_ptr<Fd>, bool>> take_instance_lock(const fs::path& data_dir,
                                                                std::chrono::milliseconds wait) {
  fs::path path = data_dir / "instance.lock";
  auto fd = std::make_unique<Fd>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd->get() < 0) return errorf("{}: {}", Error::from_errno(errno).text(), path.string());
  int rc;
  while ((rc = ::flock(fd->get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return std::pair{std::move(fd), true};
  if (errno != EWOULDBLOCK) return errorf("{}: {}", Error::from_errno(errno).text(), path.string());
  // Another instance runs; waits only while a starting one clears what was left over, which
  // takes moments. One that holds the folder longer is stuck, and this start says so instead of
  // waiting with it.
  auto deadline = std::chrono::steady_clock::now() + wait;
  while ((rc = ::flock(fd->get(), LOCK_SH | LOCK_NB)) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return errorf("{}: {}", Error::from_errno(errno).text(), path.string());
    if (std::chrono::steady_clock::now() >= deadline)
      return errorf(
          "{}: another Vardel process holds the data folder and did not let go of it "
          "within {} s",
          path.string(), std::chrono::ceil<std::chrono::seconds>(wait).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::pair{std::move(fd), false};
}

namespace {

// Imports cut off between their record and their file leave nothing: the record goes with its
// pages and passages. An import whose file did arrive only missed clearing its mark. Temporary
// files of an upload that never finished go too.
Result<void> clear_unfinished_imports(Db& db, const fs::path& docs) {
  TRY(in_transaction(db, [&]() -> Result<void> {
    for (const std::string& id : TRY(store::unfinished_imports(db))) {
      if (path_exists(docs / (id + ".pdf")))
        TRY(store::finish_import(db, id));
      else
        TRY(store::delete_document(db, id));
    }
    return ok();
  }));
  remove_part_files(docs);
  return ok();
}

}  // namespace

void remove_part_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code kind;
    if (p.extension() == ".part" && it->is_regular_file(kind)) fs::remove(p, kind);
  }
}

Result<void> bring_up_database(Db& db, Services& services) {
  TRY(apply_schema(db));
  // Another process may be starting on the same file: the column checks and the columns
  // they add happen under the write lock, so neither adds a column the other just added.
  TRY(in_transaction(db, [&] { return add_columns(db, *services.clock); }));
  TRY(migrate_node_sessions(db));
  TRY(migrate_message_index(db));
  TRY(store::key_message_index(db));
  TRY(give_initial_reviews(db));
  TRY(store::empty_trash(db));
  TRY(rewrite_provider_ids(db));
  if (services.secrets) move_legacy_secrets(db, *services.secrets);
  return ok();
}

Result<std::unique_ptr<AppState>> setup_app(const fs::path& data_dir, Services services,
                                            std::chrono::milliseconds instance_lock_wait) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return errorf("{}: {}", ec.message(), data_dir.string());
  auto [instance_lock, alone] = TRY(take_instance_lock(data_dir, instance_lock_wait));
  Db db = TRY(Db::open(data_dir / "vardel.db"));
  TRY(register_search_functions(db));
  TRY(bring_up_database(db, services));
  fs::path docs = data_dir / "docs";
  fs::create_directories(docs, ec);
  if (ec) return errorf("{}: {}", ec.message(), docs.string());
  fs::path models = data_dir / "whisper";
  if (alone) {
    TRY(clear_unfinished_imports(db, docs));
    // Downloads of an earlier run (a window closed or a process killed mid-way) never resume.
    remove_part_files(models);
    // Other instances may start now.
    while (::flock(instance_lock->get(), LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  HttpClient client = TRY(make_http_client());
  auto state = std::make_unique<AppState>(std::move(db), client, docs, std::move(services));
  state->instance_lock = std::move(instance_lock);
  return state;
}

std::string setup_failure_text(const std::string& error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", error);
}

}  // namespace vardel
