// Starting, stopping and cancelling a dictation.
#include <future>

#include "dictation/blocking.h"
#include "dictation/cache.h"
#include "dictation/capture.h"
#include "dictation/catalogue.h"
#include "dictation/commands.h"
#include "dictation/recording.h"
#include "dictation/services.h"
#include "dictation/state.h"
#include "dictation/transcribe.h"

namespace vardel {

namespace fs = std::filesystem;

namespace {

// Answered when joining a thread brings back no result at all, as distinct from an error that the
// thread itself returned.
constexpr const char* kRecordingCrashed = "A gravação travou.";

// Everything a start needs, gathered by the command so that the task on the blocking pool touches
// neither AppState nor Args.
struct StartArgs {
  fs::path model;
  std::string language;
  std::string hint;
  std::optional<fs::path> partial_model;
  std::shared_ptr<VoiceModelCache> cache;
  bool reduced_context = false;
  std::shared_ptr<Channel> events;
  DictationServices services;
};

// Starts the capture and the transcription, then waits for the capture to report on the
// microphone. The recording is returned only once that report is a success.
Result<std::shared_ptr<Recording>> start_recording_threads(StartArgs a) {
  // Checked before any thread exists, so a missing model leaves nothing to release.
  if (!is_regular_model_file(a.model)) return error(kDownloadModelFirst);
  auto rec = std::make_shared<Recording>();
  auto start = std::make_shared<Mailbox<Result<void>>>();
  auto audio = std::make_shared<Mailbox<AudioChunk>>();

  // The capture watches `stop` while the transcription gets `cancel`. The two flags are separate
  // so that a stop can end the recording and still have the queued audio transcribed.
  CaptureArgs capture{start, audio, rec->stop, a.events, a.services.capture, a.services.wait_tick};
  rec->capture_thread.emplace([capture] { return capture_audio(capture); });
  TranscribeArgs transcribe{audio,
                            a.model,
                            a.language,
                            a.hint,
                            a.partial_model,
                            a.cache,
                            a.services.engine,
                            a.reduced_context,
                            a.events,
                            rec->cancel,
                            engine_threads(a.services)};
  rec->transcription_thread.emplace([transcribe] { return transcribe_worker(transcribe); });

  Result<void> started = error("O microfone não respondeu.");
  auto deadline = std::chrono::steady_clock::now() + a.services.start_timeout;
  // Timeout and Closed are treated alike: no report by the deadline, or a channel that ended
  // without one, counts as a microphone that did not respond.
  if (start->receive_until(deadline, started) != Mailbox<Result<void>>::Got::Item)
    started = error("O microfone não respondeu.");
  // From here on a late report is dropped by the mailbox instead of waiting in it unread.
  start->close_receiver();
  // Both threads are already running at this point, so the recording has to be released before the
  // error is answered.
  if (!started) {
    rec->release();
    return started.take_error();
  }
  return rec;
}

// Schedules the idle release. Taking the cache lock may wait for a released transcription to
// finish its chunk, so the wait happens on the blocking pool.
void release_models_later(AppState& state, DictationState& d) {
  std::shared_ptr<VoiceModelCache> cache = d.voice_models;
  std::shared_ptr<ReleaseTimer> timer = dictation_services(d).timer;
  (void)on_blocking_pool<bool>(state, [cache, timer]() -> Result<bool> {
    schedule_voice_model_release(cache, *timer);
    return true;
  });
}

// Takes the slot's recording out; the caller lets it go.
Result<std::shared_ptr<Recording>> take_recording(DictationState& d) {
  // The lock covers only the exchange. Of two callers racing here one gets the recording and the
  // other null, and the release then happens outside the lock.
  auto slot = TRY(d.recording_slot.lock());
  return std::exchange(*slot, nullptr);
}

}  // namespace

// The arguments and the model id are checked before the previous dictation is ended, so an unknown
// id leaves that one running. A missing model file is noticed later, on the pool, when the
// previous dictation is already gone.
Result<json> dictation_start(AppState& state, Args& args) {
  StartArgs a;
  std::string model = TRY(args.text("model"));
  a.language = TRY(args.text("language"));
  a.hint = TRY(args.text("hint"));
  a.events = TRY(args.channel("onEvent"));
  DictationState& d = *TRY(dictation_state(state));
  a.services = dictation_services(d);

  bool gpu = gpu_description(*a.services.engine).has_value();
  // Without a GPU the fast base model writes the live text.
  fs::path base = d.models_dir / kPartialModelFile;
  if (!gpu && is_regular_model_file(base)) a.partial_model = base;
  a.model = TRY(model_file_path(d.models_dir, model));
  // Without a GPU, "turbo" runs with a reduced context and "small" does not; both get the base
  // model for live text if its file is there. With a GPU neither setting applies.
  a.reduced_context = !gpu && model == "turbo";
  a.cache = d.voice_models;

  // A new start ends the previous dictation as a cancel does.
  if (auto old = TRY(take_recording(d))) old->release();
  std::shared_ptr<Recording> rec = TRY(on_blocking_pool<std::shared_ptr<Recording>>(
      state, [a = std::move(a)] { return start_recording_threads(a); }));

  // No TRY here: the threads of `rec` are running, and returning at once would skip their release.
  auto slot = d.recording_slot.lock();
  if (!slot) {
    rec->release();
    return error("lock poisoned");
  }
  // A start that raced with this one is ended here.
  std::shared_ptr<Recording> raced = std::exchange(**slot, std::move(rec));
  if (raced) raced->release();
  return json(nullptr);
}

// Taking the recording out of the slot first means that a second stop finds none and answers that
// nothing was being recorded.
Result<json> dictation_stop(AppState& state, Args&) {
  DictationState& d = *TRY(dictation_state(state));
  std::shared_ptr<Recording> rec = TRY(take_recording(d));
  if (!rec) return error("Não estava gravando.");
  Result<std::string> text = on_blocking_pool<std::string>(state, [rec]() -> Result<std::string> {
    // Only `stop`: the open segment is flushed and everything queued is transcribed.
    rec->stop->store(true);
    // The capture is joined before the transcription, so its failure is answered in place of any
    // text.
    if (rec->capture_thread) {
      auto captured = rec->capture_thread->join();
      rec->capture_thread.reset();
      // An empty outer result means the thread crashed; an inner error is the capture's own. The
      // transcription has not been joined yet in either case, hence the release.
      if (!captured || !*captured) {
        rec->release();
        if (!captured) return error(kRecordingCrashed);
        return captured->take_error();
      }
    }
    if (!rec->transcription_thread) return std::string();
    auto heard = rec->transcription_thread->join();
    rec->transcription_thread.reset();
    if (!heard) return error(kRecordingCrashed);
    return std::move(*heard);
  });
  // Scheduled before the outcome is looked at, so a failed stop also lets the models go later.
  release_models_later(state, d);
  if (!text) return text.take_error();
  return json(std::move(text).value());
}

Result<json> dictation_cancel(AppState& state, Args&) {
  TRY(cancel_dictation(state));
  return json(nullptr);
}

// Unlike a stop, this joins nothing here and collects no text. With no recording in the slot it
// still schedules the idle release and succeeds.
Result<void> cancel_dictation(AppState& state) {
  DictationState& d = *TRY(dictation_state(state));
  std::shared_ptr<Recording> rec = TRY(take_recording(d));
  if (rec) rec->release();
  release_models_later(state, d);
  return ok();
}

}  // namespace vardel
