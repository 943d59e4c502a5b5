// Mixing, resampling, the level meter, the events, and cutting a recording into segments.
#include <gtest/gtest.h>

#include "dictation/audio.h"
#include "tests/dictation/fakes.h"

namespace vardel::testing {
namespace {

TEST(Mixing, AveragesEachFrameAndRaisesThePeak) {
  std::vector<float> out;
  float stereo[] = {0.5f, -0.3f, -0.9f, 0.1f, 0.7f};  // the last, half a frame, is dropped
  float peak = mix_to_mono(SampleFormat::F32, stereo, 5, 2, out, 0.2f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[1], -0.4f);
  EXPECT_FLOAT_EQ(peak, 0.4f);

  int16_t ints[] = {16384, -32768};
  peak = mix_to_mono(SampleFormat::I16, ints, 2, 1, out, 0.0f);
  EXPECT_EQ(out[2], 0.5f);
  EXPECT_EQ(out[3], -1.0f);
  EXPECT_EQ(peak, 1.0f);
}

TEST(Resampling, ReachesSixteenKilohertz) {
  std::vector<float> ramp = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(resample_to_16k(16000, ramp, 1, 4), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(resample_to_16k(8000, ramp, 0, 3), (std::vector<float>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(resample_to_16k(48000, ramp, 0, 6), (std::vector<float>{2, 5}));
  EXPECT_EQ(resample_to_16k(48000, ramp, 0, 5), (std::vector<float>{2}));
  EXPECT_TRUE(resample_to_16k(44100, ramp, 3, 3).empty());
  std::vector<float> second(44100, 0.25f);
  auto out = resample_to_16k(44100, second, 0, second.size());
  EXPECT_EQ(out.size(), 16000u);
  for (float x : out) ASSERT_FLOAT_EQ(x, 0.25f);
  EXPECT_EQ(resample_to_16k(44100, second, 0, 441).size(), 160u);
}

TEST(Events, LevelAndTextsAsThePageReadsThem) {
  EXPECT_EQ(level_of_peak(0.25f), 0.5f);
  EXPECT_EQ(level_of_peak(1.3f), 1.0f);
  EXPECT_EQ(level_of_peak(0.0f), 0.0f);
  EXPECT_EQ(dump_json(level_event(0.5f)), R"({"type":"level","value":0.5})");
  // The float's shortest text, not the wider double's.
  EXPECT_EQ(dump_json(level_event(0.1f)), R"({"type":"level","value":0.1})");
  EXPECT_EQ(dump_json(level_event(level_of_peak(0.3f))), R"({"type":"level","value":0.5477226})");
  EXPECT_EQ(dump_json(level_event(0.0f)), R"({"type":"level","value":0.0})");
  EXPECT_EQ(dump_json(text_event(ChunkKind::Partial, "eu acho")),
            R"({"type":"partial","text":"eu acho"})");
  EXPECT_EQ(dump_json(text_event(ChunkKind::Final, "")), R"({"type":"text","text":""})");
}

// Plays `audio` to a segmenter 50 ms per tick and collects what it cuts, the end step's final
// chunk last.
std::vector<Cut> segment(uint32_t rate, const std::vector<float>& audio) {
  Segmenter s(rate);
  std::vector<Cut> cuts;
  size_t step = rate / 20;
  for (size_t length = step; length <= audio.size(); length += step)
    if (auto c = s.tick(std::span(audio.data(), length))) cuts.push_back(*c);
  cuts.push_back(s.finish(audio.size()));
  return cuts;
}

std::vector<std::pair<size_t, size_t>> finals(const std::vector<Cut>& cuts) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& c : cuts)
    if (c.kind == ChunkKind::Final) out.emplace_back(c.from, c.to);
  return out;
}

constexpr uint32_t R = 16000;

TEST(Segmenter, SizesFollowTheDeviceRate) {
  Segmenter s(48000);
  EXPECT_EQ(s.window(), 24000u);
  EXPECT_EQ(s.partial_step(), 19200u);
  EXPECT_EQ(s.min_partial(), 24000u);
  EXPECT_EQ(s.cap(), 14'400'000u);
  EXPECT_FALSE(s.at_cap(14'399'999));
  EXPECT_TRUE(s.at_cap(14'400'000));
}

TEST(Segmenter, ContinuousSpeechIsCutEveryTwentySeconds) {
  auto cuts = segment(R, tone(R, 45, 0.5f));
  EXPECT_EQ(finals(cuts), (std::vector<std::pair<size_t, size_t>>{
                              {0, 20 * R}, {20 * R, 40 * R}, {40 * R, 45 * R}}));
  size_t seg_start = 0, last = 0;
  for (const auto& c : cuts) {
    if (c.kind == ChunkKind::Final) {
      seg_start = last = c.to;
      continue;
    }
    // A partial always covers the whole open segment, at least 0.5 s of it, 0.4 s apart.
    EXPECT_EQ(c.from, seg_start);
    EXPECT_GE(c.to - seg_start, R / 2);
    EXPECT_GE(c.to - last, 2 * R / 5);
    last = c.to;
  }
  EXPECT_GE(cuts.size(), 100u);
}

TEST(Segmenter, APauseClosesASegmentOnlyAfterSixSeconds) {
  // 7 s of speech, then quiet: cut once the last half second is quiet.
  auto cuts = segment(R, concat({tone(R, 7, 0.5f), silence(R, 2)}));
  EXPECT_EQ(finals(cuts),
            (std::vector<std::pair<size_t, size_t>>{{0, 7 * R + R / 2}, {7 * R + R / 2, 9 * R}}));
  // A pause in the first six seconds cuts nothing.
  cuts = segment(R, concat({tone(R, 3, 0.5f), silence(R, 2), tone(R, 3, 0.5f)}));
  EXPECT_EQ(finals(cuts), (std::vector<std::pair<size_t, size_t>>{{0, 8 * R}}));
  // Quiet from the start never counts as a pause: only the 20 s limit cuts.
  cuts = segment(R, silence(R, 25));
  EXPECT_EQ(finals(cuts), (std::vector<std::pair<size_t, size_t>>{{0, 20 * R}, {20 * R, 25 * R}}));
}

TEST(Segmenter, AShortRecordingIsOneFinalChunk) {
  auto cuts = segment(R, tone(R, 0.3, 0.5f));
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].kind, ChunkKind::Final);
  EXPECT_EQ(cuts[0].to, 4800u);
  // Nothing after the last cut still ends with one, empty, final chunk.
  Segmenter s(R);
  auto audio = concat({tone(R, 7, 0.5f), silence(R, 0.5)});
  std::optional<Cut> last;
  for (size_t length = 800; length <= audio.size(); length += 800)
    if (auto c = s.tick(std::span(audio.data(), length))) last = c;
  ASSERT_TRUE(last && last->kind == ChunkKind::Final);
  Cut end = s.finish(audio.size());
  EXPECT_EQ(end.from, end.to);
}

}  // namespace
}  // namespace vardel::testing
