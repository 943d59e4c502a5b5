// The built-in speech engine with models in the real file format and random weights (written
// by the stand-in model writer): loading, transcribing synthetic speech through the real
// transcription worker, cancelling, and files that are damaged in every way we could think of.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <future>
#include <random>

#include "dictation/cache.h"
#include "dictation/catalogue.h"
#include "dictation/model_format.h"
#include "dictation/stand_in/model_writer.h"
#include "dictation/transcribe.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;
using model_writer::ModelRecipe;
// Runs the engine from builtin_speech_engine on model files written into a temporary folder, so
// loading and decoding go through the real code with predictable answers. The fixture writes a
// tiny model before each test and skips when no engine is built in. Some tests drive the engine
// directly, in the order load, init_state, run, segments; others use RealWorker, which queues
// chunks, closes the channel and runs transcribe_worker on the test's own thread. Audio comes from
// a child process or from syllables(). The written models answer speech with the word "fala",
// which the expected texts rest on. The last two tests need no model file.
constexpr uint32_t R = 16000;
// The answer for a file that exists but has bad contents. A folder or a missing path gets
// kDownloadModelFirst instead.
constexpr const char* kLoadText =
    "Não consegui carregar o modelo de voz: Failed to create a new whisper context.";

// A file that cannot be opened gives an empty string rather than an error, so callers must check
// the length, as spoken() does.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a loader opens it.
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Brazilian Portuguese speech from espeak-ng at 16 kHz; empty when espeak-ng cannot run.
std::vector<float> spoken(const fs::path& dir, const std::string& text) {
  fs::path wav = dir / "speech.wav";
  pid_t pid = fork();
  // The child may only exec or leave. _exit skips the exit handlers and stdio buffers copied from
  // the test process, which would otherwise run or print twice, and 127 tells the parent that the
  // program did not start.
  if (pid == 0) {
    execlp("espeak-ng", "espeak-ng", "-v", "pt-br", "-w", wav.c_str(), text.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal and a non-zero exit both give no samples, which the callers turn into a
  // skipped test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::string bytes = read_all(wav);
  // 44 bytes is a RIFF header, a 16-byte format chunk and a data chunk header, so past this check
  // the read of the rate at byte 24 stays inside the string.
  if (bytes.size() < 44) return {};
  uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, 4);
  // The chunks after the format: find "data".
  size_t at = 12;
  // Each chunk is a four-byte name, a four-byte length and its contents, and the first starts
  // after the 12 bytes of "RIFF", size and "WAVE". With a 16-byte format chunk, at goes from 12 to
  // 12 + 8 + 16 = 36, finds "data" there and ends at 44, the first sample.
  while (at + 8 <= bytes.size()) {
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      at += 8;
      break;
    }
    at += 8 + len;
  }
  std::vector<float> mono;
  // Reads 16-bit samples to the end of the file, ignoring the data chunk's own length; the i + 2
  // bound drops an odd last byte. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
  for (size_t i = at; i + 2 <= bytes.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, bytes.data() + i, 2);
    mono.push_back(static_cast<float>(v) / 32768.0f);
  }
  return resample_to_16k(rate, mono, 0, mono.size());
}

// The engine is a member initialiser, so it exists before SetUp asks whether one is built in. Each
// test gets its own folder and its own copy of the tiny model, and may damage or add files there
// without touching another test.
class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests can use model and
    // engine without asking again.
    if (!speech_engine_built_in()) GTEST_SKIP() << "built without a speech engine";
    model = tmp.path() / "tiny.bin";
    MUST(model_writer::write_model_file(model, {model_writer::tiny_model_hyper()}));
  }
  TempDir tmp;
  fs::path model;
  std::shared_ptr<SpeechEngine> engine = builtin_speech_engine();
};

// Checks the writer that the other tests depend on: the tiny file passes check_model_file with the
// shape it was written from, and each catalogue row can be produced at its exact byte size.
TEST_F(RealEngine, WrittenModelsHoldTogetherAtTheCatalogueSizes) {
  auto facts = MUST(check_model_file(model));
  EXPECT_EQ(facts.hyper, model_writer::tiny_model_hyper());
  for (const auto& row : kVoiceModels) {
    SCOPED_TRACE(row.file_name);
    auto recipe = MUST(model_writer::catalogue_recipe(row.file_name));
    recipe.bytes = row.bytes;
    auto bytes = MUST(model_writer::ModelBytes::make(recipe));
    EXPECT_EQ(bytes.size(), row.bytes);
    // Any range reads the same as the whole.
    std::vector<char> whole(1 << 20), piece(1000);
    // Reads 1 MiB from the middle of the model, then 1,000 bytes starting 777 further on. The
    // second read must equal bytes 777 to 1,776 of the first, so contents depend on the offset and
    // not on where a read begins.
    uint64_t from = row.bytes / 2;
    bytes.read(from, whole.data(), whole.size());
    bytes.read(from + 777, piece.data(), piece.size());
    EXPECT_EQ(std::memcmp(whole.data() + 777, piece.data(), piece.size()), 0);
  }
  // A size too small for the shape is refused.
  EXPECT_FALSE(model_writer::ModelBytes::make({model_writer::tiny_model_hyper(), 1000}).ok());
}

// With nothing but processor devices listed, there must be no graphics card to describe either.
TEST_F(RealEngine, DevicesAreTheProcessorAlone) {
  auto devices = engine->devices();
  ASSERT_FALSE(devices.empty());
  for (const auto& d : devices) EXPECT_EQ(d.kind, DeviceKind::Cpu) << d.description;
  EXPECT_EQ(gpu_description(*engine), std::nullopt);
}

// Compares the two ways of getting segments, the callback during the run and the list afterwards,
// and checks that their times advance and stay inside the audio.
TEST_F(RealEngine, SpeechBecomesSegmentsInOrderWithinTheAudio) {
  std::vector<float> samples = spoken(tmp.path(), "Olá, eu estudo frações e porcentagens hoje.");
  if (samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  // Long enough for two windows of the engine.
  std::vector<float> audio = samples;
  while (audio.size() < 35 * R) audio.insert(audio.end(), samples.begin(), samples.end());
  auto vm = engine->load(model, {});
  ASSERT_TRUE(vm);
  auto state = engine->init_state(*vm);
  ASSERT_TRUE(state);
  std::vector<EngineSegment> heard;
  RunParams p;
  p.threads = 2;
  p.language = "pt";
  // Copies each segment as it is announced, so the live sequence can be matched one by one with
  // segments() after the run.
  p.on_segment = [&](const EngineSegment& s) { heard.push_back(s); };
  ASSERT_EQ(engine->run(*vm, *state, p, audio), 0);
  auto segments = engine->segments(*state);
  ASSERT_GE(segments.size(), 2u);
  ASSERT_EQ(heard.size(), segments.size());
  // The real length is used because whole clips are appended and may overshoot 35 s. Multiplying
  // before dividing keeps the milliseconds: 568,000 samples give 568,000 * 1000 / 16000 = 35,500.
  int64_t end = static_cast<int64_t>(audio.size()) * 1000 / R;
  // Holds the end of the previous segment. A segment may start exactly there but not earlier, so
  // touching is allowed and overlap is not.
  int64_t last = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(heard[i].text, segments[i].text);
    EXPECT_EQ(heard[i].start_ms, segments[i].start_ms);
    EXPECT_GE(segments[i].start_ms, last);
    EXPECT_LE(segments[i].start_ms, segments[i].end_ms);
    EXPECT_LE(segments[i].end_ms, end);
    last = segments[i].end_ms;
  }
  // Only the first word is compared, as the number of words depends on how long the spoken clip
  // turned out.
  EXPECT_EQ(segments_text(segments).substr(0, 4), "fala");
}

// Raises the flag from inside the segment callback, which puts the cancel at a known point of the
// run without a second thread or any timing.
TEST_F(RealEngine, ACancelStopsTheRunAtItsNextStep) {
  std::vector<float> audio = syllables(R, 65);  // three windows
  auto vm = engine->load(model, {});
  ASSERT_TRUE(vm);
  auto state = engine->init_state(*vm);
  // Must outlive the run, since the parameters hold only its address.
  std::atomic<bool> cancel{false};
  int seen = 0;
  RunParams p;
  p.threads = 2;
  p.language = "pt";
  p.cancel = &cancel;
  p.on_segment = [&](const EngineSegment&) {
    ++seen;
    cancel = true;
  };
  EXPECT_NE(engine->run(*vm, *state, p, audio), 0);
  // The first window's segment raised it: no later window was decoded.
  EXPECT_EQ(seen, 1);
}

// Raises the cancel as the engine starts, as a learner pressing Esc would.
class CancellingEngine final : public SpeechEngine {
 public:
  CancellingEngine(std::shared_ptr<SpeechEngine> real, std::shared_ptr<std::atomic<bool>> cancel)
      : real_(std::move(real)), cancel_(std::move(cancel)) {}
  std::vector<EngineDevice> devices() override { return real_->devices(); }
  std::shared_ptr<VoiceModel> load(const fs::path& f, const LoadParams& p) override {
    return real_->load(f, p);
  }
  std::unique_ptr<DecodeState> init_state(VoiceModel& m) override { return real_->init_state(m); }
  // Raising the flag here, and not before the worker starts, means the worker has already taken
  // the chunk and decided to run it. The flag must be the same object as the worker's args.cancel,
  // or the engine would run to its end.
  int run(VoiceModel& m, DecodeState& s, const RunParams& p, std::span<const float> x) override {
    *cancel_ = true;
    last_code = real_->run(m, s, p, x);
    return last_code;
  }
  std::vector<EngineSegment> segments(DecodeState& s) override { return real_->segments(s); }
  // Stays 0 until a run returns, so a non-zero value proves both that the engine was reached and
  // that it stopped early.
  int last_code = 0;

 private:
  std::shared_ptr<SpeechEngine> real_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// One worker with its inputs. The shared members are initialised before the constructor body
// copies them into args, and they stay reachable for sending chunks and reading events. Good for a
// single run, because run() closes the channel.
struct RealWorker {
  explicit RealWorker(const fs::path& model, std::shared_ptr<SpeechEngine> engine) {
    args.audio = audio;
    args.model = model;
    args.language = "pt";
    args.hint = "Frações";
    args.cache = std::make_shared<VoiceModelCache>();
    args.engine = std::move(engine);
    args.events = events;
    args.cancel = cancel;
    args.threads = 2;
  }
  // Queues everything before the worker starts, so which partials are waiting together does not
  // depend on timing. Without close_sender the worker would keep waiting for more audio after the
  // last chunk.
  Result<std::string> run(std::vector<AudioChunk> chunks) {
    for (auto& c : chunks) audio->send(std::move(c));
    audio->close_sender();
    return transcribe_worker(args);
  }
  // Flattens each event to "type:text", so one comparison checks kinds, texts and order.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (const auto& e : events->events())
      out.push_back(e["type"].get<std::string>() + ":" + e["text"].get<std::string>());
    return out;
  }
  std::shared_ptr<Mailbox<AudioChunk>> audio = std::make_shared<Mailbox<AudioChunk>>();
  std::shared_ptr<CollectingChannel> events = std::make_shared<CollectingChannel>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  TranscribeArgs args;
};

// Five chunks give four events, because the older partial is dropped. The result joins the final
// texts alone: the silent chunk adds nothing to it and partial text does not enter it.
TEST_F(RealEngine, TheWorkerTurnsSpeechIntoPartialAndFinalText) {
  std::vector<float> samples = spoken(tmp.path(), "Bom dia. Hoje vamos revisar frações.");
  if (samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  std::vector<float> first(samples.begin(),
                           samples.begin() + static_cast<long>(samples.size() / 2));
  RealWorker w(model, engine);
  // The silence is answered without the engine; of the waiting partials only the newest runs.
  auto r = w.run({{ChunkKind::Final, samples},
                  {ChunkKind::Final, silence(R, 1)},
                  {ChunkKind::Final, samples},
                  {ChunkKind::Partial, first},
                  {ChunkKind::Partial, samples}});
  EXPECT_EQ(MUST(r), "fala fala");
  EXPECT_EQ(w.heard(),
            (std::vector<std::string>{"text:fala", "text:", "text:fala", "partial:fala"}));
}

// The stand-in repository's files, at their exact sizes: the worker (which prompts the engine
// with a greeting and the hint) must hear the word in speech whatever the model's width. The
// turbo shape takes minutes under the sanitizers; the speech benchmark checks it instead.
TEST_F(RealEngine, TheCatalogueShapesHearTheWord) {
  std::vector<float> samples = spoken(tmp.path(), "Bom dia. Hoje vamos revisar frações.");
  if (samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
  for (std::string_view id : {"base", "small"}) {
    SCOPED_TRACE(id);
    // The pointer is followed unchecked, so the ids in the loop must be ones the catalogue has.
    const VoiceModelInfo& row = *find_voice_model(id);
    auto recipe = MUST(model_writer::catalogue_recipe(row.file_name));
    recipe.bytes = row.bytes;
    fs::path file = tmp.path() / row.file_name;
    MUST(model_writer::write_model_file(file, recipe));
    RealWorker w(file, engine);
    EXPECT_EQ(MUST(w.run({{ChunkKind::Final, samples}})), "fala");
    // Keeps one full-size model on disk at a time.
    fs::remove(file);
  }
}

// A non-zero code from the engine is normally a failure with a text. Here the same code follows a
// cancel, and the worker must return success with the empty text it had so far.
TEST_F(RealEngine, ACancelledRunIsNoFailure) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto cancelling = std::make_shared<CancellingEngine>(engine, cancel);
  RealWorker w(model, cancelling);
  // Replaces the flag the rig made with the one the wrapping engine raises.
  w.args.cancel = cancel;
  auto r = w.run({{ChunkKind::Final, syllables(R, 20)}, {ChunkKind::Final, syllables(R, 2)}});
  EXPECT_EQ(MUST(r), "");
  // The engine stopped early with its abort code, and nothing reached the page.
  EXPECT_NE(cancelling->last_code, 0);
  // Even a chunk without text normally sends an empty event, so silence here shows that neither
  // the first nor the second chunk was answered.
  EXPECT_TRUE(w.events->events().empty());
}

// Builds broken variants of the good file in memory, writes them one after another to the same
// path and loads each. Damage must end in the expected text, not in a crash or a loaded model,
// with the one exception noted in the loop.
TEST_F(RealEngine, DamagedFilesFailWithTheLoadText) {
  const std::string good = read_all(model);
  auto facts = MUST(check_model_file(model));
  // Where the vocabulary starts: after the magic, the header and the filter bank.
  const size_t vocab = 4 + 4 * kModelHyperCount + 8 + size_t(facts.hyper.n_mels) * kMelFftBins * 4;
  // The fixed seed makes the damage the same on each run, so a failing case can be repeated.
  std::mt19937 random(7);
  // Changes a copy, so good stays intact for the next case.
  auto with = [&](std::function<void(std::string&)> change) {
    std::string s = good;
    change(s);
    return s;
  };
  // Overwrites up to count bytes in the range from, inclusive, to to, exclusive. Fewer may really
  // change, because a position can be drawn twice or receive the value it already had. The range
  // must not be empty, as its length is the divisor.
  auto poke = [&](std::string& s, size_t from, size_t to, int count) {
    for (int i = 0; i < count; ++i) s[from + random() % (to - from)] = static_cast<char>(random());
  };
  // Writes four bytes in the machine's own order and checks no bounds, so at + 4 must lie within
  // the string.
  auto put32 = [](std::string& s, size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); };
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: the path is a folder
    std::string text = kLoadText;
  };
  // Header field i lies at byte 4 + 4 * i, after the magic. Offsets 12, 28 and 44 are therefore
  // fields 2, 6 and 10, and 48 is the first byte after eleven fields, which is why the random
  // damage starting there leaves the header valid.
  std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"zeros at the right size", std::string(good.size(), '\0')},
      {"valid header, random body", with([&](std::string& s) { poke(s, 48, s.size(), 1 << 22); })},
      {"huge vocabulary count", with([&](std::string& s) { put32(s, vocab, 1 << 30); })},
      {"huge token length", with([&](std::string& s) { put32(s, vocab + 4, -1); })},
      {"huge header width", with([&](std::string& s) { put32(s, 12, 1 << 28); })},
      {"encoder and decoder widths differ", with([&](std::string& s) { put32(s, 28, 128); })},
      {"unknown file type", with([&](std::string& s) { put32(s, 44, 1015); })},
      {"a folder", std::nullopt, kDownloadModelFirst},
  };
  // The generator is not reseeded between rounds, so the eight variants differ. The changes fall
  // in the first 200,000 bytes from the start of the vocabulary.
  for (int i = 0; i < 8; ++i)
    cases.push_back({"vocabulary bytes changed " + std::to_string(i),
                     with([&](std::string& s) { poke(s, vocab, vocab + 200'000, 8); })});
  // Aims at the last 4,000 bytes of the file, where tensor headers and tensor data lie side by
  // side; this is why these variants alone may load.
  for (int i = 0; i < 4; ++i)
    cases.push_back({"tensor headers changed " + std::to_string(i),
                     with([&](std::string& s) { poke(s, s.size() - 4000, s.size(), 64); })});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = tmp.path() / "damaged.bin";
    // The path is reused and may hold the last case's file or its folder. remove_all clears
    // either, so neither gets in the way of the next case.
    fs::remove_all(p);
    if (c.bytes)
      write_all(p, *c.bytes);
    else
      fs::create_directory(p);
    // A fresh cache for each case, so a model loaded earlier from the same path cannot answer for
    // the damaged one.
    CacheContents cache;
    auto r = load_voice_model(cache, *engine, p);
    // Bytes changed in tensor data are weights like any other; everywhere else they are found.
    if (r.ok()) {
      EXPECT_TRUE(c.name.starts_with("tensor headers changed")) << "loaded";
      continue;
    }
    EXPECT_EQ(r.error(), c.text);
  }
  CacheContents cache;
  EXPECT_EQ(load_voice_model(cache, *engine, tmp.path() / "missing.bin").error(),
            kDownloadModelFirst);
}

// A known file name gives a pointer to its shape and an unknown one gives null, so the
// dereferences rely on the names being in the catalogue. The copies let ftype be changed without
// touching the shared row.
TEST(ModelHeader, TheCatalogueRowsNameTheirShapes) {
  EXPECT_EQ(catalogue_model_hyper("ggml-base-q5_1.bin")->n_audio_layer, 6);
  EXPECT_EQ(catalogue_model_hyper("ggml-small-q5_1.bin")->n_audio_state, 768);
  EXPECT_EQ(catalogue_model_hyper("ggml-large-v3-turbo-q5_0.bin")->n_mels, 128);
  EXPECT_EQ(catalogue_model_hyper("tiny.bin"), nullptr);
  ModelHyper a = *catalogue_model_hyper("ggml-base-q5_1.bin");
  ModelHyper b = a;
  b.ftype += 2000;  // another quantisation version of the same kind
  EXPECT_TRUE(same_model_kind(b, a));
  b.ftype = 8;  // q5_0
  EXPECT_FALSE(same_model_kind(b, a));
}

// The expected counts follow the processors minus the load, rounded down, at most 8 and at least
// 2, but never above the processors. So 8 - 3.5 = 4.5 gives 4, 16 - 4 = 12 is cut to 8, 8 - 40 is
// lifted to 2, and one busy processor gives 1. Without a load the processors count alone, and 0
// processors gives 4.
TEST(EngineThreads, TheIdleProcessorsUpToEight) {
  struct Case {
    long processors;
    std::optional<double> load;
    int threads;
  } cases[] = {
      {0, std::nullopt, 4}, {2, std::nullopt, 2}, {16, std::nullopt, 8}, {8, 0.2, 7},
      {8, 3.5, 4},          {8, 40.0, 2},         {1, 5.0, 1},           {16, 4.0, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_thread_count(c.processors, c.load), c.threads)
        << c.processors << " " << c.load.value_or(-1);
}

}  // namespace
}  // namespace vardel::testing
