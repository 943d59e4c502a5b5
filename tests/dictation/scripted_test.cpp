// The scripted dictation of automation runs: reading its script, and what its engine answers
// while the microphone is open and after it closed.
#include <gtest/gtest.h>

#include "dictation/scripted.h"

namespace vardel {
namespace {

// Checks how a JSON script becomes a choice of engine with its texts, and then how the scripted
// services play those texts back. A script needs both a list of strings and a final text, or the
// engine "built-in"; anything else listed here is refused. In playback the microphone stream
// decides which text a run gives: partials in turn while it exists, the final text once it is
// gone.
TEST(DictationScript, ReadsTheTextsOrTheBuiltInEngine) {
  auto script =
      parse_dictation_script(R"({"partials": ["eu", "eu acho"], "final": "eu acho que sim"})");
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_TRUE(script->scripted_engine);
  EXPECT_EQ(script->partials, (std::vector<std::string>{"eu", "eu acho"}));
  EXPECT_EQ(script->final_text, "eu acho que sim");

  auto builtin = parse_dictation_script(R"({"engine": "built-in"})");
  ASSERT_TRUE(builtin.ok()) << builtin.error();
  EXPECT_FALSE(builtin->scripted_engine);

  for (const char* bad : {"", "[]", R"({"partials": ["eu"]})", R"({"partials": [1], "final": ""})",
                          R"({"partials": "eu", "final": ""})", R"({"engine": "whisper"})"})
    EXPECT_FALSE(parse_dictation_script(bad).ok()) << bad;
}

// Makes a new decode state each time, so the step from one partial to the next cannot be kept in
// the state.
std::string run_once(SpeechEngine& engine, VoiceModel& model) {
  auto state = engine.init_state(model);
  std::vector<float> samples(16000, 0.1f);
  EXPECT_EQ(engine.run(model, *state, RunParams{}, samples), 0);
  auto segments = engine.segments(*state);
  EXPECT_EQ(segments.size(), 1u);
  return segments.empty() ? "" : segments[0].text;
}

TEST(ScriptedDictation, LiveTextsWhileTheMicrophoneRunsThenTheFinalText) {
  DictationServices s = scripted_dictation_services({true, {"eu", "eu acho"}, "eu acho que sim"});
  EXPECT_TRUE(s.engine->devices().empty());
  auto model = s.engine->load("/nowhere/ggml-small-q5_1.bin", LoadParams{});
  ASSERT_TRUE(model);

  auto device = s.capture->default_input();
  ASSERT_TRUE(device);
  auto config = device->default_config();
  ASSERT_TRUE(config.ok());
  size_t heard = 0;
  // The callback adds up the frames delivered, which shows that wait_tick itself feeds the audio.
  auto stream = device->build(*config, [&](const void*, size_t n) { heard += n; }, {});
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE((*stream)->start().ok());
  s.wait_tick();
  EXPECT_EQ(heard, 800u);  // 50 ms at 16 kHz
  EXPECT_EQ(run_once(*s.engine, *model), "eu");
  EXPECT_EQ(run_once(*s.engine, *model), "eu acho");
  // Once the partials run out, the last one repeats.
  EXPECT_EQ(run_once(*s.engine, *model), "eu acho");

  // Destroying the stream closes the microphone, and this alone moves the engine on to the final
  // text.
  stream->reset();
  EXPECT_EQ(run_once(*s.engine, *model), "eu acho que sim");
}

}  // namespace
}  // namespace vardel
