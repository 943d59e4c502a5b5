#pragma once
// The fixed table of voice models, the folder that holds them, their downloads from the
// voice-model repository and the GPU that dictation uses.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "core/call.h"
#include "core/http.h"
#include "dictation/engine.h"

namespace vardel {

struct VoiceModelInfo {
  std::string_view id;
  std::string_view file_name;
  uint64_t bytes;  // the exact size of the file: the only check a download gets
};

inline constexpr std::array<VoiceModelInfo, 3> kVoiceModels{{
    {"base", "ggml-base-q5_1.bin", 59'707'625},
    {"small", "ggml-small-q5_1.bin", 190'085'487},
    {"turbo", "ggml-large-v3-turbo-q5_0.bin", 574'041'195},
}};
inline constexpr std::string_view kPartialModelFile = "ggml-base-q5_1.bin";

inline constexpr const char* kDownloadModelFirst = "Baixe um modelo de voz em Configurações › Voz.";
// What a download that was called off answers (the model was removed, or the app is closing).
inline constexpr const char* kDownloadCancelled = "O download foi cancelado.";

// The row of `id`; none for an id that is not in the table.
const VoiceModelInfo* find_voice_model(std::string_view id);
Error unknown_voice_model(std::string_view id);
// The folder joined with the row's file name; "modelo de voz desconhecido: {}" otherwise.
// The id itself never becomes part of a path.
Result<std::filesystem::path> model_file_path(const std::filesystem::path& models_dir,
                                              std::string_view id);
// An existing regular file (following links); any failure to look counts as no.
bool is_regular_model_file(const std::filesystem::path& path);

// The repository's base address: VARDEL_VOICE_MODELS when set, else the public repository.
std::string voice_models_base_address();

// Among the GPU and integrated-GPU devices, numbered in order from 0: the number of the first
// GPU, else 0.
int gpu_device_choice(const std::vector<EngineDevice>& devices);
// The description of the GPU that dictation uses (the same choice), or none.
std::optional<std::string> gpu_description(SpeechEngine& engine);

// The channels that hear one download's progress.
using ProgressChannels = Guarded<std::vector<std::shared_ptr<Channel>>>;

// Fetches one model into the folder through its ".part" file, reporting the bytes received
// on every channel at most once per MiB. The model file is replaced only by a complete copy;
// a body longer than the row's size is stopped as soon as it passes it, a connection below
// the client's download stall limit fails, and `cancel` (may be null) calls the download off.
// No failure leaves the ".part" file behind.
Result<void> download_voice_model(const HttpClient& client, const std::filesystem::path& dir,
                                  const VoiceModelInfo& row, const std::string& base_address,
                                  ProgressChannels& progress, CancelToken* cancel = nullptr);

// Whether a finished download can be the model of its row: the file's structure holds together
// and its header has the row's shape and quantisation. Rows outside the catalogue have no
// header to compare with and pass.
Result<void> check_downloaded_model(const std::filesystem::path& file, const VoiceModelInfo& row);

using DownloadJob = std::function<Result<void>(ProgressChannels&, CancelToken&)>;
// Runs `download` for `row` unless a download of that model is running, in which case the
// caller's channel joins it; every caller gets the same outcome.
Result<void> shared_download(const VoiceModelInfo& row, std::shared_ptr<Channel> progress,
                             const DownloadJob& download);

// Calls off the running download of `id` and waits until it has ended (its ".part" file is
// gone by then); answers whether one was running.
bool cancel_download(std::string_view id);
// Calls off every running download and waits at most `patience` for them to end.
void cancel_all_downloads(std::chrono::milliseconds patience);

// How many callers' channels hear the running download of `id` (0 when none runs).
size_t download_listeners(std::string_view id);

}  // namespace vardel
