#pragma once
// The one object every command body shares, made by the setup step and kept until the
// process ends: the database, the HTTP client, the documents folder and the desktop's
// services, and the state each module owns, put together by app/.
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/files.h"
#include "base/lock.h"
#include "base/runtime.h"
#include "core/db.h"
#include "core/http.h"

namespace vardel {

class Clock;
class Random;
class SecretStore;
class Spawner;
class Notifier;

// The path resolver's failure: a folder of the user's (the data folder, the downloads folder)
// cannot be found without a home folder to find it in.
inline constexpr std::string_view kUnknownPath = "unknown path";

// The desktop and the clock, as the commands reach them.
struct Services {
  SecretStore* secrets = nullptr;
  Spawner* spawner = nullptr;
  Notifier* notifier = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  Runtime* runtime = nullptr;
  // Where exports are written; empty when there is no home folder (an export then fails with
  // kUnknownPath).
  std::filesystem::path downloads_dir;
};

struct AppState {
  AppState(Db conn, HttpClient http, std::filesystem::path docs, Services svc)
      : db(std::move(conn)), client(http), docs_dir(std::move(docs)), services(std::move(svc)) {}

  // A module's own state (the model streams, the dictation), one object per type, put in by
  // app/ as it composes the application before any command runs; never replaced after.
  template <typename T>
  void add_part(std::shared_ptr<T> part) {
    parts_[std::type_index(typeid(T))] = std::move(part);
  }
  // The module state of type T; null when the application was composed without it.
  template <typename T>
  T* part() const {
    auto it = parts_.find(std::type_index(typeid(T)));
    return it == parts_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  // Released last: the modules' state outlives the connection and the client.
  std::map<std::type_index, std::shared_ptr<void>> parts_;

 public:
  Guarded<Db> db;
  HttpClient client;
  std::filesystem::path docs_dir;
  Services services;
  // The data folder's instance lock, held shared while this state lives.
  std::unique_ptr<Fd> instance_lock;
};

// The module state of type T, or an internal error naming `what` when the application was
// composed without it.
template <typename T>
Result<T*> state_part(AppState& state, const char* what) {
  if (T* p = state.part<T>()) return p;
  return Error::internal(fmt::format("{} state not set up", what));
}

using DbGuard = Guarded<Db>::Guard;

// The database guard, or "database lock poisoned".
inline Result<DbGuard> lock_db(AppState& state) {
  return state.db.lock("database lock poisoned");
}

}  // namespace vardel
