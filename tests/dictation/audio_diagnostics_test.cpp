// The audio library's own diagnostics stay off the terminal: opening the real capture layer
// (ALSA's configuration probing, a JACK client without a server) writes nothing to the
// standard error; it goes to the app's debug log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dictation/capture.h"

namespace vardel::testing {
namespace {

// What runs while the standard error goes to a file.
template <typename F>
std::string standard_error_of(F run) {
  char path[] = "/tmp/vardel-stderr-XXXXXX";
  int file = mkstemp(path);
  EXPECT_GE(file, 0);
  std::fflush(stderr);
  int saved = dup(2);
  dup2(file, 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

TEST(AudioDiagnostics, OpeningTheCaptureLayerPrintsNothingOfTheSoundSystems) {
  unsetenv("G_MESSAGES_DEBUG");
  std::string printed = standard_error_of([] {
    auto layer = portaudio_capture_layer();
    auto device = layer->default_input();
    device.reset();
    // A second opening probes again.
    device = layer->default_input();
  });
  EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed.substr(0, 2000);
  EXPECT_EQ(printed.find("jack"), std::string::npos) << printed.substr(0, 2000);
  EXPECT_EQ(printed.find("Jack"), std::string::npos) << printed.substr(0, 2000);
}

}  // namespace
}  // namespace vardel::testing
