// Starting, stopping and cancelling dictations through the commands, with a scripted
// microphone and engine.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "dictation/catalogue.h"
#include "dictation/state.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;

// Stereo 16-bit samples at 48 kHz of a mono signal.
std::vector<int16_t> stereo_i16(const std::vector<float>& mono) {
  // Interleaves left and right, so n mono samples give 2n values.
  std::vector<int16_t> out;
  for (float x : mono) {
    // Full scale is 32767 and the cast drops the fraction, so 0.5 becomes 16383. Input has to stay
    // within -1 to 1, or the product would not fit 16 bits.
    auto v = static_cast<int16_t>(x * 32767);
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}

class Control : public ::testing::Test {
 protected:
  Control() {
    services.engine = engine;
    services.timer = timer;
    use(mic);
    services.start_timeout = std::chrono::milliseconds(300);
    // The state gets the address of the fixture's member, not a copy, so a test can change
    // `services` later, as use() does, without assigning it again.
    app.state().part<DictationState>()->services = &services;
    // The engine answers how long the audio it was given lasts up to its last sound.
    engine->reply = [](int, const ScriptedEngine::Run& r) {
      // Trailing zeros are trimmed before the length is rounded to whole seconds at 16 kHz. Two
      // seconds of syllables are 32000 samples with the last sound ending at 29600, and (29600 +
      // 8000) / 16000 still gives "2 s".
      size_t n = r.samples.size();
      while (n > 0 && r.samples[n - 1] == 0.0f) --n;
      return std::vector<EngineSegment>{{fmt::format("{} s", (n + 8000) / 16000), 0}};
    };
  }
  // Sets the microphone and the tick together: if only one changed, waiting would advance a
  // microphone other than the one being recorded. The lambda shares ownership, so the microphone
  // lives as long as the tick.
  void use(std::shared_ptr<ScriptedMicrophone> m) {
    services.capture = m;
    services.wait_tick = [m] { m->tick(); };
  }
  // Writes a five-byte file under a model's name. That is enough for the scripted engine, which
  // looks only at the name when loading.
  void install(const char* file) {
    fs::create_directories(app.state().part<DictationState>()->models_dir);
    std::ofstream(app.state().part<DictationState>()->models_dir / file) << "model";
  }
  Result<json> start(std::shared_ptr<CollectingChannel> ch, const char* model = "small") {
    return app.json_call("dictation_start", {{"model", model},
                                             {"language", "pt"},
                                             {"hint", "Frações"},
                                             {"onEvent", app.channel_ref(ch)}});
  }
  // Keeps only the final texts, in the order they were sent; level and partial events are skipped.
  static std::vector<std::string> texts(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["type"] == "text") out.push_back(e["text"]);
    return out;
  }

  TestApp app;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<ScriptedMicrophone> mic = std::make_shared<ScriptedMicrophone>();
  DictationServices services;
};

TEST_F(Control, ARecordingAnswersItsFinalTextsInOrder) {
  install("ggml-small-q5_1.bin");
  // Speech, a pause after 7 s, then more speech: two segments.
  mic->config = {2, 48000, SampleFormat::I16};
  // The expected seconds also check the conversion to 16 kHz mono: if the 48 kHz signal reached
  // the engine unconverted, seven seconds would be counted as 21.
  mic->samples_i16 = stereo_i16(
      concat({syllables(48000, 7), silence(48000, 1), syllables(48000, 2), silence(48000, 0.5)}));
  auto ch = std::make_shared<CollectingChannel>();
  EXPECT_EQ(MUST(start(ch)), nullptr);
  // Waits until the first segment's text has been sent and the second is still pending, so "2 s"
  // has to come from the stop itself.
  ASSERT_TRUE(eventually([&] { return mic->played_all() && texts(ch->events()).size() == 1; }));
  EXPECT_EQ(MUST(app.json_call("dictation_stop")), "7 s 2 s");

  auto events = ch->events();
  EXPECT_EQ(texts(events), (std::vector<std::string>{"7 s", "2 s"}));
  bool loud = false, partial = false;
  for (const auto& e : events) {
    if (e["type"] == "level" && e["value"].get<double>() > 0.5) loud = true;
    if (e["type"] == "partial") partial = true;
  }
  EXPECT_TRUE(loud);
  EXPECT_TRUE(partial);
  // Every final chunk reached the engine at 16 kHz; stop schedules the idle release.
  EXPECT_EQ(timer->delays().size(), 1u);
  EXPECT_EQ(app.call("dictation_stop").error(), "Não estava gravando.");
}

TEST_F(Control, StartRefusesWhatItCannotRecordWith) {
  auto ch = std::make_shared<CollectingChannel>();
  // An unknown name and a known model that is not installed get different errors, and neither gets
  // as far as opening the microphone.
  EXPECT_EQ(start(ch, "large").error(), "modelo de voz desconhecido: large");
  EXPECT_EQ(start(ch, "turbo").error(), kDownloadModelFirst);
  EXPECT_EQ(mic->opened, 0);

  // With the model in place the start gets past the model checks and reaches the microphone faults
  // below.
  install("ggml-large-v3-turbo-q5_0.bin");
  struct Case {
    ScriptedMicrophone::Fault fault;
    const char* text;
  } cases[] = {
      {ScriptedMicrophone::Fault::NoDevice, "Nenhum microfone encontrado."},
      {ScriptedMicrophone::Fault::Config,
       "Não consegui abrir o microfone: unsupported sample format s24le"},
      {ScriptedMicrophone::Fault::Build, "Não consegui abrir o microfone: device busy"},
      {ScriptedMicrophone::Fault::Start, "Não consegui gravar: stream refused to start"},
      {ScriptedMicrophone::Fault::Hang, "O microfone não respondeu."},
  };
  for (const auto& c : cases) {
    auto m = std::make_shared<ScriptedMicrophone>();
    m->fault = c.fault;
    use(m);
    EXPECT_EQ(start(ch, "turbo").error(), c.text);
    // Lets the blocked default_input() of the Hang case return, so no thread stays stuck in it.
    // Nothing waits on this gate in the other cases.
    m->hang.open();
    // A refused start must leave no recording behind, or the next case would begin with one
    // running.
    EXPECT_EQ(app.call("dictation_stop").error(), "Não estava gravando.");
  }
}

// The built-in engine refuses the file that is no model, or is absent from the build.
TEST_F(Control, WithAnUnloadableModelARecordingMetersAndStopsWithTheLoadText) {
  services.engine = builtin_speech_engine();
  install("ggml-small-q5_1.bin");
  mic->samples = tone(16000, 1, 0.5f);
  auto ch = std::make_shared<CollectingChannel>();
  MUST(start(ch));
  ASSERT_TRUE(eventually([&] { return mic->played_all(); }));
  // The start succeeds even though the model cannot be loaded; the load error is answered only by
  // the stop.
  EXPECT_EQ(app.call("dictation_stop").error(),
            speech_engine_built_in()
                ? "Não consegui carregar o modelo de voz: Failed to create a new whisper context."
                : "Não consegui carregar o modelo de voz: speech engine not built in");
  auto events = ch->events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e["type"], "level");
}

TEST_F(Control, AnEngineThatThrowsAnswersThatTheRecordingCrashed) {
  install("ggml-small-q5_1.bin");
  // Loading still works with this set, so the failure comes from inside a transcription, and it
  // too is reported by the stop rather than the start.
  engine->throw_on_run = true;
  mic->samples = syllables(16000, 2);
  auto ch = std::make_shared<CollectingChannel>();
  MUST(start(ch));
  ASSERT_TRUE(eventually([&] { return mic->played_all(); }));
  EXPECT_EQ(app.call("dictation_stop").error(), "A gravação travou.");
}

TEST_F(Control, ANewStartOrACancelEndsTheRecordingWithoutItsText) {
  install("ggml-small-q5_1.bin");
  install("ggml-base-q5_1.bin");
  // With the gate closed, each engine run counts itself in `running` and then blocks, which pins
  // the first recording in the middle of a transcription.
  engine->hold = std::make_shared<Gate>();
  mic->samples = syllables(16000, 2);
  auto first = std::make_shared<CollectingChannel>();
  MUST(start(first));
  // The first recording is transcribing its first partial chunk when the second starts.
  ASSERT_TRUE(eventually([&] { return engine->running >= 1; }));
  auto next = std::make_shared<ScriptedMicrophone>();
  next->samples = concat({syllables(16000, 3), silence(16000, 0.5)});
  use(next);
  auto second = std::make_shared<CollectingChannel>();
  // Runs on another thread so that this one is free to open the gate; a start that waits for the
  // held run could not return otherwise.
  auto started = std::async(std::launch::async, [&] { return start(second); });
  engine->hold->open();
  EXPECT_EQ(MUST(started.get()), nullptr);
  ASSERT_TRUE(eventually([&] { return next->played_all(); }));
  // Only the second microphone's three seconds are answered; nothing of the first recording's two
  // seconds is joined to them.
  EXPECT_EQ(MUST(app.json_call("dictation_stop")), "3 s");
  for (const auto& e : first->events()) EXPECT_NE(e["type"], "text");
  // Without a GPU the base model writes the live text.
  bool base_used = false;
  for (const auto& r : engine->runs()) base_used |= r.model.filename() == "ggml-base-q5_1.bin";
  EXPECT_TRUE(base_used);

  // Cancel, recording or not, answers null and schedules the release.
  size_t scheduled = timer->delays().size();
  use(std::make_shared<ScriptedMicrophone>());
  MUST(start(first));
  EXPECT_EQ(MUST(app.json_call("dictation_cancel")), nullptr);
  EXPECT_EQ(MUST(app.json_call("dictation_cancel")), nullptr);
  // Each cancel adds one delay, including the second, which finds nothing recording; the start
  // before them adds none.
  EXPECT_EQ(timer->delays().size(), scheduled + 2);
  EXPECT_EQ(app.call("dictation_stop").error(), "Não estava gravando.");
}

}  // namespace
}  // namespace vardel::testing
