// The voice-model commands: what is installed, downloads, removal.
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "dictation/blocking.h"
#include "dictation/cache.h"
#include "dictation/catalogue.h"
#include "dictation/commands.h"
#include "dictation/state.h"

namespace vardel {

Result<json> dictation_models(AppState& state, Args&) {
  DictationState& d = *TRY(dictation_state(state));
  std::optional<std::string> gpu = gpu_description(*dictation_services(d).engine);
  json models = json::array();
  for (const auto& row : kVoiceModels) {
    // Installed is read from the disk on each call and means only that a regular file of that name
    // exists.
    models.push_back({{"bytes", row.bytes},
                      {"id", row.id},
                      {"installed", is_regular_model_file(d.models_dir / row.file_name)}});
  }
  return json{{"gpu", gpu ? json(*gpu) : json(nullptr)},
              {"models", std::move(models)},
              {"recommended", gpu ? "turbo" : "small"}};
}

Result<json> dictation_download(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  std::shared_ptr<Channel> progress = TRY(args.channel("onProgress"));
  const VoiceModelInfo* row = find_voice_model(id);
  if (!row) return unknown_voice_model(id);
  const HttpClient& client = state.client;
  const std::filesystem::path& dir = TRY(dictation_state(state))->models_dir;
  // The job captures locals by reference, so it may run only while shared_download has not yet
  // returned. A caller that joins a running download has its own job left unused and only its
  // channel added.
  TRY(shared_download(*row, std::move(progress),
                      [&](ProgressChannels& channels, CancelToken& cancel) {
                        return download_voice_model(client, dir, *row, voice_models_base_address(),
                                                    channels, &cancel);
                      }));
  return json(nullptr);
}

// The order matters: the id is resolved to a path before anything changes, the download is ended
// so that it cannot put the file back, the cache lets go of the model, and the file is deleted
// last.
Result<json> dictation_remove(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  DictationState& d = *TRY(dictation_state(state));
  std::filesystem::path file = TRY(model_file_path(d.models_dir, id));
  // A model being downloaded is removed by calling its download off; it ends without a trace.
  bool was_downloading = cancel_download(id);
  // Waits while a dictation's transcription holds the models.
  std::shared_ptr<VoiceModelCache> models = d.voice_models;
  // The wait for the cache lock happens on the blocking pool; the command goes on to delete the
  // file only after the removal succeeded.
  TRY(on_blocking_pool<bool>(state, [models, file]() -> Result<bool> {
    auto cache = TRY(models->contents.lock());
    remove_voice_model(*cache, file);
    return true;
  }));
  if (::unlink(file.c_str()) != 0) {
    // A first download that was called off never produced the model file, so its absence is a
    // success. Without a running download, a missing file is answered as an error.
    if (errno == ENOENT && was_downloading) return json(nullptr);
    return error(std::error_code(errno, std::system_category()).message());
  }
  return json(nullptr);
}

}  // namespace vardel
