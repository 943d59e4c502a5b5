#pragma once
// The one object every command body shares, made by the setup step and kept until the
// process ends.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "base/files.h"
#include "core/http.h"
#include "base/lock.h"
#include "base/runtime.h"

namespace vardel {

class Clock;
class Random;
class SecretStore;
class Spawner;
class Notifier;
struct DictationServices;

// The desktop and the clock, as the commands reach them.
struct Services {
  SecretStore* secrets = nullptr;
  Spawner* spawner = nullptr;
  Notifier* notifier = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  Runtime* runtime = nullptr;
  // Where exports are written.
  std::filesystem::path downloads_dir;
  // None: the built-in speech engine, microphone and timers.
  DictationServices* dictation = nullptr;
};

// A running model stream: cancelling it stops its transfer at the next wait.
struct StreamHandle {
  std::shared_ptr<CancelToken> cancel;
};

// The dictation in progress and a loaded speech model; defined by the dictation module, like
// its seams (speech engine, audio layer, timers) in DictationServices.
struct Recording;
class VoiceModel;

// Loaded voice models, shared with the dictation threads; released after a while unused.
struct VoiceModelCache {
  struct Entry {
    std::filesystem::path file;
    std::shared_ptr<VoiceModel> model;
  };
  struct Contents {
    std::vector<Entry> entries;  // oldest load first
    uint64_t generation = 0;     // raised by every load
  };
  Guarded<Contents> contents;
};

struct AppState {
  Guarded<Db> db;
  HttpClient client;
  Guarded<std::map<std::string, StreamHandle>> streams;
  std::filesystem::path docs_dir;
  std::filesystem::path models_dir;
  Guarded<std::shared_ptr<Recording>> recording_slot;
  std::shared_ptr<VoiceModelCache> voice_models;
  Services services;
  // The data folder's instance lock, held shared while this state lives.
  std::unique_ptr<Fd> instance_lock;

  AppState(Db conn, HttpClient http, std::filesystem::path docs, std::filesystem::path models,
           Services svc)
      : db(std::move(conn)),
        client(http),
        docs_dir(std::move(docs)),
        models_dir(std::move(models)),
        voice_models(std::make_shared<VoiceModelCache>()),
        services(std::move(svc)) {}
};

using DbGuard = Guarded<Db>::Guard;

// The database guard, or "database lock poisoned".
inline Result<DbGuard> lock_db(AppState& state) {
  return state.db.lock("database lock poisoned");
}

}  // namespace vardel
