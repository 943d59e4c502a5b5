#pragma once
// Voice models with random weights, in the real file format and with any shape: the tests'
// models and the stand-in repository's files. No speech is understood, but the engine loads
// them and runs the same computation as on real weights of that shape.
//
// Every decode ends at once: the decoder's last layer norm gives the same vector whatever its
// input (weight 0, bias 1), so the logits are the token embedding's row sums, and the rows are
// set so that one word comes first (the end-of-text token is barred from the first place), then
// the end-of-text token. Timestamps rank last. The sums are the same at every width. So each
// chunk reads as the same word, quickly, on every shape.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "dictation/model_format.h"

namespace vardel::model_writer {

// What every chunk transcribes to (the engine trims the leading blank).
inline constexpr const char* kSpokenWord = " fala";

struct ModelRecipe {
  ModelHyper hyper;
  // 0: as small as the format allows; otherwise the vocabulary's strings grow to fill exactly
  // this many bytes.
  uint64_t bytes = 0;
  uint64_t seed = 1;
};

// The smallest shapes the engine accepts: one layer of width 64, quantised as q5_1.
ModelHyper tiny_model_hyper();
// The recipe of a catalogue file: its real shape, its exact size.
Result<ModelRecipe> catalogue_recipe(std::string_view file_name);

// The bytes of one model, produced on demand for any range: nothing of the size of the weights
// is held in memory.
class ModelBytes {
 public:
  static Result<ModelBytes> make(const ModelRecipe& recipe);
  uint64_t size() const { return size_; }
  void read(uint64_t offset, char* out, size_t n) const;

 private:
  enum class Kind { Blob, Vocabulary, Tensor };
  struct Region {
    uint64_t start;
    uint64_t size;
    Kind kind;
    size_t index;  // into blobs_ or tensors_
  };
  void read_vocabulary(uint64_t offset, char* out, size_t n) const;
  void read_tensor(size_t t, uint64_t offset, char* out, size_t n) const;
  // One element (float types) or one block (quantised types) of tensor `t`.
  void unit(size_t t, uint64_t index, char* out) const;
  std::string token(int32_t id) const;

  ModelRecipe recipe_;
  uint64_t size_ = 0;
  std::vector<Region> regions_;
  std::vector<std::string> blobs_;
  std::vector<TensorInfo> tensors_;
  std::vector<uint64_t> token_starts_;  // offsets inside the vocabulary region
  uint64_t vocabulary_bytes_ = 0;
  uint64_t padding_ = 0;  // filler bytes spread over the ordinary tokens
  int32_t eot_ = 0;
  int32_t first_timestamp_ = 0;
};

// Writes the whole model to `file`.
Result<void> write_model_file(const std::filesystem::path& file, const ModelRecipe& recipe);

}  // namespace vardel::model_writer
