// vardel-voice-models: a stand-in for the voice-model repository, for local runs and
// end-to-end tests, so that no download ever leaves this computer.
//
//   vardel-voice-models --port N|0
//
// Listens on 127.0.0.1 only, prints "listening 127.0.0.1:PORT" as its first line, and answers
// GET /resolve/main/<file> for the three voice-model file names with models in the real format
// and shapes, at exactly the catalogue's sizes, whose weights are random: the speech engine
// loads and runs them, but they understand no speech (every chunk reads as one word). The bytes
// are produced as they are sent, the same on every run. Anything else is 404.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <memory>
#include <vector>

#include "dictation/catalogue.h"
#include "dictation/stand_in/model_writer.h"
#include "server/loopback.h"

namespace {
constexpr size_t kPiece = 256 * 1024;
}  // namespace

int main(int argc, char** argv) {
  long port = -1;
  if (argc == 3 && std::string(argv[1]) == "--port") {
    char* end = nullptr;
    port = std::strtol(argv[2], &end, 10);
    if (*end || port < 0 || port > 65535) port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "usage: vardel-voice-models --port N|0\n");
    return 2;
  }
  sigset_t stop_signals = stand_in::block_stop_signals();

  std::vector<std::shared_ptr<const vardel::model_writer::ModelBytes>> models;
  for (const auto& row : vardel::kVoiceModels) {
    auto recipe = vardel::model_writer::catalogue_recipe(row.file_name);
    if (recipe) {
      recipe->bytes = row.bytes;
      if (auto bytes = vardel::model_writer::ModelBytes::make(*recipe)) {
        models.push_back(
            std::make_shared<const vardel::model_writer::ModelBytes>(std::move(*bytes)));
        continue;
      }
    }
    std::fprintf(stderr, "vardel-voice-models: cannot make %s\n",
                 std::string(row.file_name).c_str());
    return 1;
  }

  httplib::Server http;
  http.Get(
      R"(/resolve/main/([^/]+))", [&models](const httplib::Request& req, httplib::Response& res) {
        for (size_t i = 0; i < vardel::kVoiceModels.size(); ++i) {
          const auto& row = vardel::kVoiceModels[i];
          if (req.matches[1].str() != row.file_name) continue;
          auto model = models[i];
          res.set_content_provider(row.bytes, "application/octet-stream",
                                   [model](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string piece(std::min(length, kPiece), '\0');
                                     model->read(offset, piece.data(), piece.size());
                                     return sink.write(piece.data(), piece.size());
                                   });
          return;
        }
        res.status = 404;
      });

  return stand_in::serve_on_loopback(http, "vardel-voice-models", static_cast<int>(port),
                                     stop_signals);
}
