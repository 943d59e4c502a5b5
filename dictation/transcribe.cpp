/*
 * Runs one dictation's chunks through the speech engine in turn, each one gated for speech,
 * amplified, padded and decoded. The worker holds the model cache's lock from before the first
 * load until it returns, and polls the cancel flag around each slow step. Final texts accumulate
 * in one string, which is both the worker's answer and, through its tail, part of the prompt for
 * the next chunk, so chunks have to be handled in order. The helpers keep no state between calls.
 */
#include "dictation/transcribe.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/unicode.h"
#include "dictation/cache.h"

namespace vardel {

namespace {

// In samples; at the engine's 16 kHz a frame is 20 ms.
constexpr size_t kGateFrame = 320;
// 30 s at 16 kHz; from this length on the context is never narrowed.
constexpr size_t kNarrowBound = 480'000;
constexpr float kNoSpeechLimit = 0.6f;
constexpr size_t kPromptTail = 200;  // characters
// How often a waiting worker looks at `cancel`: a capture stuck in the audio layer must not
// keep the models locked for ever.
constexpr std::chrono::milliseconds kCancelPoll{100};

// The code must match exactly: "pt" finds its greeting, "pt-BR" gets null, which build_prompt
// turns into no greeting.
const char* greeting(const std::string& language) {
  static constexpr std::pair<const char*, const char*> table[] = {
      {"pt", "Olá, tudo bem? Sim, tudo ótimo. E você?"},
      {"en", "Hello, how are you? Fine, thanks. And you?"},
      {"es", "Hola, ¿qué tal? Bien, gracias. ¿Y tú?"},
      {"fr", "Bonjour, ça va ? Oui, très bien. Et toi ?"},
      {"de", "Hallo, wie geht's? Gut, danke. Und dir?"},
      {"it", "Ciao, come stai? Bene, grazie. E tu?"},
  };
  for (const auto& [code, text] : table)
    if (language == code) return text;
  return nullptr;
}

// The last `n` characters (scalar values) of `s`.
std::string_view last_characters(std::string_view s, size_t n) {
  size_t count = 0;
  size_t at = s.size();
  while (at > 0 && count < n) {
    // Steps over continuation bytes so the cut falls on the start of a character: for "olá" and n
    // = 1 it passes both bytes of "á" before counting one. A text shorter than `n` comes back
    // whole.
    --at;
    while (at > 0 && is_utf8_continuation(s[at])) --at;
    ++count;
  }
  return s.substr(at);
}

}  // namespace

bool holds_speech(std::span<const float> samples) {
  std::vector<float> rms;
  for (size_t at = 0; at < samples.size(); at += kGateFrame) {
    size_t len = std::min(kGateFrame, samples.size() - at);
    // Summed in double, and divided below by the frame's own length, so a short last frame is not
    // read as quieter than it is.
    double sum = 0;
    for (size_t i = at; i < at + len; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(len))));
  }
  if (rms.empty()) return false;
  std::sort(rms.begin(), rms.end());
  size_t k = rms.size();
  // With 13 frames these are indexes 12 and 1, the loudest and the second quietest. A single frame
  // is compared with itself and fails, as does total silence, which stays under the 0.001 floor.
  float p95 = rms[19 * k / 20];
  float p10 = rms[k / 10];
  return p95 > 0.001f && p95 > 2.5f * p10;
}

void apply_gain(std::vector<float>& samples) {
  float peak = 0;
  for (float x : samples) peak = std::max(peak, std::fabs(x));
  if (peak >= 0.5f) return;
  // A peak of 0.1 gets a gain of 5 and reaches 0.5; a peak of 0.01 would need 50, is held to 20
  // and reaches 0.2. The zero case only avoids a division by zero.
  float gain = peak > 0 ? std::min(0.5f / peak, 20.0f) : 20.0f;
  for (float& x : samples) x *= gain;
}

std::optional<std::string> build_prompt(const std::string& language, const std::string& hint,
                                        const std::string& heard) {
  const char* g = greeting(language);
  std::string text = fmt::format("{} {} {}", g ? g : "", hint, last_characters(heard, kPromptTail));
  // The engine reads the prompt as a C string.
  std::erase(text, '\0');
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<int> audio_context(size_t padded, bool partial, bool reduced_context) {
  if (padded >= kNarrowBound || !(partial || reduced_context)) return std::nullopt;
  // 17600 samples give 55 + 64 = 119. The cap is reached at 459520 samples, where 1436 + 64 = 1500
  // is Whisper's full context for 30 s.
  return static_cast<int>(std::min<size_t>(padded / 320, 1436) + 64);
}

std::string run_failure_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                         code);
  }
}

std::string segments_text(const std::vector<EngineSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (s.no_speech_prob > kNoSpeechLimit || s.text.empty()) continue;
    std::string text = lossy_utf8(s.text);
    // The trimmed view points into `text`, so the converted string needs a name that outlives it.
    out += trim_white_space(text);
    out += ' ';
  }
  return std::string(trim_white_space(out));
}

Result<std::string> transcribe_worker(const TranscribeArgs& args) {
  // Declared before the lock, so it is destroyed after it: the receiver closes on every return,
  // including a failed lock or load, once the models are free again.
  struct End {
    Mailbox<AudioChunk>& audio;
    ~End() { audio.close_receiver(); }
  } end{*args.audio};

  // Held until the thread ends, so the models in use are neither evicted, removed nor released.
  auto cache = TRY(args.cache->contents.lock());
  SpeechEngine& engine = *args.engine;
  TRY(load_voice_model(*cache, engine, args.model));
  std::filesystem::path partial_path = args.model;
  // A partial model that fails to load is no error; partial chunks then use the main model.
  if (args.partial_model && !same_model_file(*args.partial_model, args.model) &&
      load_voice_model(*cache, engine, *args.partial_model).ok())
    partial_path = *args.partial_model;
  // The engine reads the language as a C string.
  std::string language = args.language.substr(0, args.language.find('\0'));

  std::string heard;
  for (;;) {
    AudioChunk chunk;
    for (;;) {
      auto got = args.audio->receive_until(std::chrono::steady_clock::now() + kCancelPoll, chunk);
      if (got == Mailbox<AudioChunk>::Got::Closed) return heard;
      if (got == Mailbox<AudioChunk>::Got::Item) break;
      if (args.cancel->load()) return heard;
    }
    // Live text keeps up with speech: only the newest waiting partial chunk is transcribed.
    while (chunk.kind == ChunkKind::Partial) {
      auto next = args.audio->try_receive();
      if (!next) break;
      chunk = std::move(*next);
    }
    if (args.cancel->load()) return heard;

    bool partial = chunk.kind == ChunkKind::Partial;
    std::optional<std::string> prompt = build_prompt(args.language, args.hint, heard);
    auto model = TRY(load_voice_model(*cache, engine, partial ? partial_path : args.model));

    std::string text;
    std::vector<float>& samples = chunk.samples;
    // The gate has to see the raw samples: gain could lift faint noise over its floor, and padding
    // zeros would pull the quiet frames to 0 and let a steady hum pass. A chunk that fails here
    // keeps an empty text.
    if (samples.size() >= kShortestChunk && holds_speech(samples)) {
      apply_gain(samples);
      // A new state for each chunk, so earlier speech reaches this run through the prompt.
      std::unique_ptr<DecodeState> state = engine.init_state(*model);
      if (!state) return error("Failed to create a new whisper context.");
      RunParams params;
      params.threads = args.threads;
      params.language = language;
      params.initial_prompt = prompt;
      if (samples.size() < kPaddedLength) samples.resize(kPaddedLength, 0.0f);
      params.audio_ctx = audio_context(samples.size(), partial, args.reduced_context);
      // A cancel stops the engine at its next step; the run it cut short is no failure.
      params.cancel = args.cancel.get();
      int rc = engine.run(*model, *state, params, samples);
      if (args.cancel->load()) return heard;
      if (rc != 0) return errorf("A transcrição falhou: {}", run_failure_text(rc));
      text = segments_text(engine.segments(*state));
    }
    if (args.cancel->load()) return heard;
    // Partial text stays out of `heard`, since the same speech would otherwise enter the prompt
    // and the result before its final version.
    if (!partial && !text.empty()) {
      if (!heard.empty()) heard += ' ';
      heard += text;
    }
    // Sent even when the text is empty, so a silent chunk still yields its event.
    args.events->send_ignoring_closed(text_event(chunk.kind, text));
  }
}

}  // namespace vardel
