// A finished download is installed only when its own header says it can be the catalogue's
// model: the right size alone is not enough.
#include <gtest/gtest.h>

#include <fstream>

#include "dictation/catalogue.h"
#include "dictation/model_format.h"
#include "dictation/stand_in/model_writer.h"
#include "tests/dictation/fakes.h"
#include "tests/support/must.h"

namespace vardel::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kIncomplete = "O download veio incompleto. Tente de novo.";

TEST(DownloadCheck, OnlyAFileThatCanBeTheRowsModelPasses) {
  TempDir tmp;
  const VoiceModelInfo& base = kVoiceModels[0];
  const VoiceModelInfo& small = kVoiceModels[1];
  fs::path good = tmp.path() / "base.bin";
  auto recipe = MUST(model_writer::catalogue_recipe(base.file_name));
  recipe.bytes = base.bytes;
  MUST(model_writer::write_model_file(good, recipe));
  EXPECT_TRUE(check_downloaded_model(good, base).ok());
  // The same file is not the small model.
  EXPECT_FALSE(check_downloaded_model(good, small).ok());

  // The right size, other bytes.
  fs::path noise = tmp.path() / "noise.bin";
  {
    std::ofstream out(noise, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (uint64_t at = 0; at < base.bytes; at += piece.size()) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), base.bytes - at));
      for (size_t i = 0; i < n; ++i) piece[i] = generated_byte(at + i);
      out.write(piece.data(), static_cast<std::streamsize>(n));
    }
  }
  EXPECT_FALSE(check_downloaded_model(noise, base).ok());
  // A model of another shape.
  fs::path tiny = tmp.path() / "tiny.bin";
  MUST(model_writer::write_model_file(tiny, {model_writer::tiny_model_hyper()}));
  EXPECT_FALSE(check_downloaded_model(tiny, base).ok());
  // A row outside the catalogue has no header to compare with.
  EXPECT_TRUE(check_downloaded_model(noise, {"x", "x.bin", base.bytes}).ok());
}

TEST(DownloadCheck, AFileOfTheRightSizeAndWrongBytesIsNotInstalled) {
  TempDir tmp;
  ModelServer server;
  const VoiceModelInfo& base = kVoiceModels[0];
  server.serve(std::string(base.file_name), {.bytes = base.bytes});
  ProgressChannels progress;
  auto client = MUST(make_http_client());
  auto r = download_voice_model(client, tmp.path(), base, server.base(), progress);
  EXPECT_EQ(r.error(), kIncomplete);
  EXPECT_FALSE(fs::exists(tmp.path() / base.file_name));
  EXPECT_FALSE(fs::exists(tmp.path() / (std::string(base.file_name) + ".part")));
}

}  // namespace
}  // namespace vardel::testing
