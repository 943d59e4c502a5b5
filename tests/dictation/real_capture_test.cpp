// The real PortAudio layer reading the default source. Runs only under real_capture.sh, which
// starts a private PulseAudio server whose default source is a null sink's monitor and
// names the speech file to play into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "dictation/capture.h"
#include "tests/dictation/fakes.h"

namespace vardel::testing {
namespace {

TEST(RealCapture, HearsSpeechPlayedIntoTheDefaultSource) {
  const char* wav = std::getenv("VARDEL_SPEECH_WAV");
  const char* seconds = std::getenv("VARDEL_SPEECH_SECONDS");
  if (!wav || !seconds) GTEST_SKIP() << "needs the audio server of real_capture.sh";

  CaptureArgs args;
  args.start = std::make_shared<Mailbox<Result<void>>>();
  args.audio = std::make_shared<Mailbox<AudioChunk>>();
  args.stop = std::make_shared<std::atomic<bool>>(false);
  auto events = std::make_shared<CollectingChannel>();
  args.events = events;
  args.layer = portaudio_capture_layer();
  args.wait_tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  auto capture = std::async(std::launch::async, [&] { return capture_audio(args); });

  Result<void> started = error("no answer");
  ASSERT_EQ(args.start->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                      started),
            Mailbox<Result<void>>::Got::Item);
  ASSERT_TRUE(started) << started.error();
  // Plays the whole file, then a little quiet so the last word is captured.
  ASSERT_EQ(std::system(fmt::format("paplay '{}'", wav).c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  args.stop->store(true);
  ASSERT_TRUE(capture.get());

  size_t finals = 0, samples = 0;
  AudioChunk chunk;
  while (args.audio->receive_until(std::chrono::steady_clock::now(), chunk) ==
         Mailbox<AudioChunk>::Got::Item) {
    if (chunk.kind != ChunkKind::Final) continue;
    samples += chunk.samples.size();
    if (!chunk.samples.empty()) ++finals;
  }
  float loudest = 0;
  for (const auto& e : events->events()) loudest = std::max(loudest, e["value"].get<float>());
  EXPECT_GT(loudest, 0.05f);
  // A pause after the first sentence closes a segment; the stop closes the second.
  EXPECT_GE(finals, 2u);
  // Most of the speech was recorded, at 16 kHz: a busy machine loses some of the audio
  // server's buffers, so a share is allowed to go missing.
  EXPECT_GT(static_cast<double>(samples), std::atof(seconds) * 16000 * 0.5);
}

}  // namespace
}  // namespace vardel::testing
