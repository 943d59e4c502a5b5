// The real-time factor of transcribing 30 s of speech with random-weight models of the three
// catalogue shapes (the same computation as real weights), through the transcription worker,
// beside the same audio through whisper_full_with_state alone (the floor), in one run.
//
//   whisper_bench [runs per figure, default 3]
//
// Prints, per model, the median seconds of each path, both real-time factors and their ratio
// (goal: the worker within 1.05 times the floor). It also checks that the worker hears the
// stand-in models' word on every shape (the widest is too slow for the sanitised tests), and
// ends with status 1 when one does not.
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dictation/cache.h"
#include "dictation/catalogue.h"
#include "dictation/services.h"
#include "dictation/stand_in/model_writer.h"
#include "dictation/transcribe.h"
#include "dictation/whisper/context_params.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

namespace fs = std::filesystem;
constexpr size_t kRate = 16000;
constexpr size_t kSeconds = 30;

class NullChannel final : public Channel {
 public:
  void deliver(std::string) override {}
};

// espeak-ng's Brazilian Portuguese, repeated to 30 s at 16 kHz.
std::vector<float> speech(const fs::path& dir) {
  fs::path wav = dir / "speech.wav";
  std::string cmd = "espeak-ng -v pt-br -w '" + wav.string() +
                    "' 'Hoje eu quero estudar frações e números decimais, porque amanhã tenho uma "
                    "prova muito importante na escola.'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::vector<float> mono;
  for (size_t i = 44; i + 2 <= bytes.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, bytes.data() + i, 2);
    mono.push_back(static_cast<float>(v) / 32768.0f);
  }
  std::vector<float> once = resample_to_16k(rate, mono, 0, mono.size());
  std::vector<float> out;
  while (out.size() < kSeconds * kRate) out.insert(out.end(), once.begin(), once.end());
  out.resize(kSeconds * kRate);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// "fala", once or repeated: one per window the engine decoded.
bool only_the_word(const std::string& text) {
  if (text.empty()) return false;
  for (size_t at = 0; at <= text.size(); at += 5)
    if (text.compare(at, 4, "fala") != 0 || (at + 4 < text.size() && text[at + 4] != ' '))
      return false;
  return true;
}

struct WorkerRun {
  double seconds;
  std::string text;
};

// One final chunk through the worker, the model already in the cache.
WorkerRun through_worker(const fs::path& model, const std::shared_ptr<VoiceModelCache>& cache,
                         const std::vector<float>& audio, int threads) {
  TranscribeArgs args;
  args.audio = std::make_shared<Mailbox<AudioChunk>>();
  args.model = model;
  args.language = "pt";
  args.hint = "Frações";
  args.cache = cache;
  args.engine = builtin_speech_engine();
  args.events = std::make_shared<NullChannel>();
  args.cancel = std::make_shared<std::atomic<bool>>(false);
  args.threads = threads;
  args.audio->send({ChunkKind::Final, audio});
  args.audio->close_sender();
  auto t = std::chrono::steady_clock::now();
  auto r = transcribe_worker(args);
  double s = seconds_since(t);
  if (!r) std::fprintf(stderr, "worker: %s\n", r.error().c_str());
  return {s, r ? *r : std::string()};
}

// The same run as the worker makes, straight into the library.
double through_library(whisper_context* ctx, const std::vector<float>& audio, int threads,
                       const std::string& prompt) {
  auto t = std::chrono::steady_clock::now();
  whisper_state* st = whisper_init_state(ctx);
  whisper_full_params fp = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  fp.n_threads = threads;
  fp.language = "pt";
  fp.translate = false;
  fp.no_context = true;
  fp.print_special = fp.print_progress = fp.print_realtime = fp.print_timestamps = false;
  fp.suppress_nst = true;
  fp.initial_prompt = prompt.c_str();
  int rc = whisper_full_with_state(ctx, st, fp, audio.data(), static_cast<int>(audio.size()));
  whisper_free_state(st);
  double s = seconds_since(t);
  if (rc != 0) std::fprintf(stderr, "library: code %d\n", rc);
  return s;
}

int run(int runs) {
  testing::TempDir tmp;
  std::vector<float> audio = speech(tmp.path());
  if (audio.empty()) {
    std::fprintf(stderr, "espeak-ng is needed for the speech\n");
    return 1;
  }
  // The worker raises quiet audio before the engine hears it: the floor hears the same samples.
  apply_gain(audio);
  int threads = engine_threads(DictationServices{});
  std::string prompt = build_prompt("pt", "Frações", "").value_or("");
  int status = 0;
  std::printf("30 s of speech, %d threads, median of %d runs\n", threads, runs);
  std::printf("%-30s %10s %10s %10s %10s %8s\n", "model", "worker s", "floor s", "worker RTF",
              "floor RTF", "ratio");
  for (const auto& row : kVoiceModels) {
    fs::path file = tmp.path() / row.file_name;
    auto recipe = model_writer::catalogue_recipe(row.file_name);
    if (!recipe || !model_writer::write_model_file(file, *recipe)) return 1;
    auto cache = std::make_shared<VoiceModelCache>();
    // The floor loads as the worker does (flash attention off among the rest).
    LoadParams load;
    load.gpu_device = gpu_device_choice(builtin_speech_engine()->devices());
    whisper_context* ctx =
        whisper_init_from_file_with_params_no_state(file.c_str(), whisper_context_params_for(load));
    if (!ctx) return 1;
    // One warm-up of each: the first run pays for page faults and buffer sizing.
    std::string heard = through_worker(file, cache, audio, threads).text;
    through_library(ctx, audio, threads, prompt);
    if (!only_the_word(heard)) {
      std::fprintf(stderr, "%s: the worker heard \"%s\", not the model's word\n",
                   std::string(row.file_name).c_str(), heard.c_str());
      status = 1;
    }
    std::vector<double> worker, floor;
    for (int i = 0; i < runs; ++i) {
      worker.push_back(through_worker(file, cache, audio, threads).seconds);
      floor.push_back(through_library(ctx, audio, threads, prompt));
    }
    double w = median(worker), f = median(floor);
    std::printf("%-30s %10.2f %10.2f %10.3f %10.3f %8.3f\n", std::string(row.file_name).c_str(), w,
                f, w / kSeconds, f / kSeconds, w / f);
    std::fflush(stdout);
    whisper_free(ctx);
    fs::remove(file);
  }
  return status;
}

}  // namespace
}  // namespace vardel

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  return vardel::run(runs);
}
