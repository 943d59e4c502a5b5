// The transcription worker with a scripted engine: what reaches the engine, what the page
// hears and what the recording answers.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "dictation/transcribe.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;
// Drives transcribe_worker with an engine that records what it is given and answers "fala 1",
// "fala 2" and so on. WorkerRig queues chunks, closes the channel and runs the worker on the
// test's thread; the recorded runs then show what reached the engine, the events what the page
// heard, and the result the joined final texts. The cancel test alone runs the worker on a second
// thread, as it must act while a run is in progress. The Prompt and Segments tests call the text
// helpers directly.
constexpr uint32_t R = 16000;

// Speech for the gate: a tone, then as much quiet.
std::vector<float> speech(double seconds, float amp = 0.3f) {
  // The quiet half is needed: a steady tone is taken for hum and never reaches the engine.
  return concat({tone(R, seconds / 2, amp), silence(R, seconds / 2)});
}

AudioChunk final_chunk(std::vector<float> s) {
  return {ChunkKind::Final, std::move(s)};
}
AudioChunk partial_chunk(std::vector<float> s) {
  return {ChunkKind::Partial, std::move(s)};
}

// A worker's inputs on a temporary folder holding two model files.
struct WorkerRig {
  WorkerRig() {
    // One byte is enough, since the scripted engine decodes nothing from the files.
    for (const char* f : {"small.bin", "base.bin"}) std::ofstream(tmp.path() / f) << "m";
    args.audio = audio;
    args.model = tmp.path() / "small.bin";
    args.language = "pt";
    args.cache = std::make_shared<VoiceModelCache>();
    args.engine = engine;
    args.events = events;
    args.cancel = std::make_shared<std::atomic<bool>>(false);
    args.threads = 3;
  }
  // Queues the chunks, ends the channel and runs the worker on this thread.
  Result<std::string> run(std::vector<AudioChunk> chunks) {
    for (auto& c : chunks) audio->send(std::move(c));
    audio->close_sender();
    return transcribe_worker(args);
  }
  std::vector<std::string> heard_events() {
    std::vector<std::string> out;
    for (const auto& e : events->events())
      out.push_back(e["type"].get<std::string>() + ":" + e["text"].get<std::string>());
    return out;
  }

  TempDir tmp;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<Mailbox<AudioChunk>> audio = std::make_shared<Mailbox<AudioChunk>>();
  std::shared_ptr<CollectingChannel> events = std::make_shared<CollectingChannel>();
  TranscribeArgs args;
};

// Gives each test a ready rig as its own members. A test with a second scenario makes another
// WorkerRig, because a rig is spent once run() has closed its channel.
class Worker : public ::testing::Test, public WorkerRig {};

// Four chunks lead to two runs: the silent and the empty one are answered with an empty text
// without the engine. The second prompt ends with "fala 1", so earlier final text is carried on as
// context.
TEST_F(Worker, FinalTextsAddUpAndEveryChunkIsAnswered) {
  args.hint = "Frações";
  auto r = run({final_chunk(speech(2)), final_chunk(silence(R, 2)), final_chunk(speech(1)),
                final_chunk({})});
  EXPECT_EQ(MUST(r), "fala 1 fala 2");
  // An empty final text still clears the page's live text.
  EXPECT_EQ(heard_events(),
            (std::vector<std::string>{"text:fala 1", "text:", "text:fala 2", "text:"}));
  auto runs = engine->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].params.initial_prompt, "Olá, tudo bem? Sim, tudo ótimo. E você? Frações");
  EXPECT_EQ(runs[1].params.initial_prompt,
            "Olá, tudo bem? Sim, tudo ótimo. E você? Frações fala 1");
  EXPECT_EQ(runs[0].params.threads, 3);
  EXPECT_EQ(runs[0].params.language, "pt");
  EXPECT_FALSE(runs[0].params.translate);
  EXPECT_TRUE(runs[0].params.no_context);
  EXPECT_TRUE(runs[0].params.suppress_non_speech);
}

// Each row follows one chunk through the gate, the gain, the padding and the choice of audio
// context, with the numbers the engine should receive.
TEST_F(Worker, EachChunkIsGatedRaisedPaddedAndNarrowed) {
  struct Case {
    const char* name;
    AudioChunk chunk;
    bool reduced_context;
    bool runs;
    size_t length = 0;            // of what the engine was given
    float peak = 0;               // of what the engine was given
    std::optional<int> ctx = {};  // audio context
  };
  std::vector<float> short_speech = speech(3999.0 / R);
  // Sets the exact count, which halving and rounding the duration may miss by a sample.
  short_speech.resize(3999, 0.1f);
  // One sample more brings the chunk to 4,000, a quarter of a second, the shortest that is
  // transcribed.
  std::vector<float> just_enough = short_speech;
  just_enough.push_back(0.0f);
  // Short audio is padded to 17,600 samples, 1.1 s. The gain aims at a peak of 0.5 but stops at 20
  // times, so 0.01 reaches only 0.2. The contexts fit samples / 320 + 64: 17,600 gives 55 + 64 =
  // 119 and 240,000 gives 750 + 64 = 814. Partials are narrowed without the setting, finals only
  // with it, and 40 s is too long to narrow.
  Case cases[] = {
      {"3,999 samples", final_chunk(short_speech), false, false},
      {"4,000 samples", final_chunk(just_enough), false, true, 17600, 0.5f},
      {"steady hum", final_chunk(tone(R, 2, 0.2f)), false, false},
      {"peak 0.05 times 10", final_chunk(speech(2, 0.05f)), false, true, 32000, 0.5f},
      {"peak 0.01 times 20", final_chunk(speech(2, 0.01f)), false, true, 32000, 0.2f},
      {"peak 0.5 as it is", final_chunk(speech(2, 0.5f)), false, true, 32000, 0.5f},
      {"1 s partial", partial_chunk(speech(1)), false, true, 17600, 0.5f, 119},
      {"15 s final", final_chunk(speech(15)), false, true, 240000, 0.5f},
      {"15 s final, reduced", final_chunk(speech(15)), true, true, 240000, 0.5f, 814},
      {"40 s partial", partial_chunk(speech(40)), true, true, 640000, 0.5f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig w;
    w.args.reduced_context = c.reduced_context;
    MUST(w.run({std::move(c.chunk)}));
    auto runs = w.engine->runs();
    ASSERT_EQ(runs.size(), c.runs ? 1u : 0u);
    // A chunk the gate holds back must still send one empty text.
    if (!c.runs) {
      ASSERT_EQ(w.events->events().size(), 1u);
      EXPECT_EQ(w.events->events()[0]["text"], "");
      continue;
    }
    EXPECT_EQ(runs[0].samples.size(), c.length);
    float peak = 0;
    for (float x : runs[0].samples) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, c.peak, 1e-3);
    EXPECT_EQ(runs[0].params.audio_ctx, c.ctx);
  }
}

TEST(Prompt, GreetingHintAndTheEndOfWhatWasHeard) {
  std::string long_heard;
  // Each "ção" is 3 characters in 5 bytes. The last 200 characters are 66 whole groups, 330 bytes,
  // plus "ão", 3 bytes, so the expected tail is 333 bytes. A cut counted in bytes would give
  // another length and could split a letter.
  for (int i = 0; i < 100; ++i) long_heard += "ção";  // 300 characters, 500 bytes
  struct Case {
    const char* language;
    const char* hint;
    std::string heard;
    std::optional<std::string> prompt;
  } cases[] = {
      {"pt", "H", "", "Olá, tudo bem? Sim, tudo ótimo. E você? H"},
      {"fr", "", "", "Bonjour, ça va ? Oui, très bien. Et toi ?"},
      {"auto", "", "", std::nullopt},
      {"pt-BR", "  ", "", std::nullopt},
      {"auto", "", long_heard, long_heard.substr(long_heard.size() - 200 / 3 * 5 - 3)},
      {"xx", "a\0b", "", "ab"},
  };
  // A C string ends at its first zero byte and cannot carry this hint. Null marks the row, and the
  // loop builds the three bytes with an explicit length; the prompt must drop the zero and keep
  // "ab".
  cases[5].hint = nullptr;
  for (const auto& c : cases) {
    std::string hint = c.hint ? c.hint : std::string("a\0b", 3);
    EXPECT_EQ(build_prompt(c.language, hint, c.heard), c.prompt) << c.language;
  }
}

// A segment at 0.6 is kept and one at 0.61 is dropped, so the limit itself counts as speech. The
// byte that is not UTF-8 becomes U+FFFD, and no space is left at either end.
TEST(Segments, KeepSpokenTextOnly) {
  EXPECT_EQ(segments_text({{" Olá ", 0.6f}, {"mundo\xff", 0.0f}, {"ruído", 0.61f}, {"", 0.0f}}),
            "Olá mundo\xEF\xBF\xBD");
  EXPECT_EQ(segments_text({}), "");
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-1, "Failed to calculate the spectrogram for some reason."},
               {7, "Failed to run the encoder."},
               {8, "Failed to run the decoder."},
               {-7, "Generic whisper error. Varies depending on the function. Error code: -7"},
               {42, "Generic whisper error. Varies depending on the function. Error code: 42"}};
  for (const auto& c : cases) EXPECT_EQ(run_failure_text(c.code), c.text);
}

// A failed run ends the worker at the first chunk, with no event for either. A model that cannot
// be loaded is reported even when no chunk was queued.
TEST_F(Worker, EngineFailuresEndTheWorkerWithTheirText) {
  engine->run_code = 8;
  EXPECT_EQ(run({final_chunk(speech(2)), final_chunk(speech(2))}).error(),
            "A transcrição falhou: Failed to run the decoder.");
  EXPECT_TRUE(events->events().empty());

  WorkerRig no_state;
  no_state.engine->fail_state = true;
  EXPECT_EQ(no_state.run({final_chunk(speech(2))}).error(),
            "Failed to create a new whisper context.");

  WorkerRig no_model;
  no_model.engine->failing_loads = {"small.bin"};
  EXPECT_EQ(no_model.run({}).error(),
            "Não consegui carregar o modelo de voz: Failed to create a new whisper context.");
}

TEST_F(Worker, PartialTextComesFromTheFastModelWhenItLoads) {
  args.partial_model = tmp.path() / "base.bin";
  // The explicit length keeps the zero byte inside the string; the engine must receive only the
  // part before it.
  args.language = std::string("en\0zz", 5);
  MUST(run({final_chunk(speech(1)), partial_chunk(speech(1))}));
  auto runs = engine->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].model.filename(), "small.bin");
  EXPECT_EQ(runs[1].model.filename(), "base.bin");
  EXPECT_EQ(runs[0].params.language, "en");
  // Both stay loaded together.
  auto cache = args.cache->contents.lock();
  EXPECT_EQ((*cache)->entries.size(), 2u);

  // When the fast model does not load, the partial runs on the main model and the worker does not
  // fail.
  WorkerRig fallback;
  fallback.args.partial_model = fallback.tmp.path() / "base.bin";
  fallback.engine->failing_loads = {"base.bin"};
  MUST(fallback.run({partial_chunk(speech(1))}));
  EXPECT_EQ(fallback.engine->runs().at(0).model.filename(), "small.bin");
}

TEST_F(Worker, OnlyTheNewestWaitingPartialIsTranscribed) {
  MUST(run({final_chunk(speech(1)), partial_chunk(speech(1)), partial_chunk(speech(2)),
            partial_chunk(speech(3)), final_chunk(speech(4)), partial_chunk(speech(5))}));
  std::vector<size_t> lengths;
  // Whole seconds identify the chunks. Integer division hides the padding: 17,600 / 16,000 is
  // still 1.
  for (const auto& r : engine->runs()) lengths.push_back(r.samples.size() / R);
  // The partials behind a final give way to it; finals are never dropped.
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 4, 5}));
  EXPECT_EQ(heard_events(),
            (std::vector<std::string>{"text:fala 1", "text:fala 2", "partial:fala 3"}));
}

TEST_F(Worker, CancelDropsTheChunkInProgress) {
  auto result = std::async(std::launch::async, [&] { return transcribe_worker(args); });
  audio->send(final_chunk(speech(1)));
  // The first answer must be out before the gate is installed, or the first run could be held as
  // well.
  ASSERT_TRUE(eventually([&] { return events->events().size() == 1; }));
  engine->hold = std::make_shared<Gate>();
  audio->send(final_chunk(speech(1)));
  // Waits until the second run has begun. An earlier cancel could be seen before the engine was
  // called, and the test would miss the case it is for.
  ASSERT_TRUE(eventually([&] { return engine->running == 2; }));
  // Set before the gate opens, so the held run finishes with the cancel already raised and its
  // text is dropped, while the first text stays in the result.
  args.cancel->store(true);
  engine->hold->open();
  EXPECT_EQ(MUST(result.get()), "fala 1");
  EXPECT_EQ(heard_events(), (std::vector<std::string>{"text:fala 1"}));

  // A worker waiting on a capture that never ends still sees the cancel.
  WorkerRig idle;
  // Nothing is sent and the sender stays open, so only the cancel can end this worker. The future
  // is declared after the rig and destroyed first, so its thread ends while the inputs still
  // exist.
  auto waiting = std::async(std::launch::async, [&] { return transcribe_worker(idle.args); });
  idle.args.cancel->store(true);
  EXPECT_EQ(MUST(waiting.get()), "");
}

}  // namespace
}  // namespace vardel::testing
