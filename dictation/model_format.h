#pragma once
// The voice-model file format that whisper.cpp reads: a magic number, eleven hyperparameters,
// the mel filter bank, the vocabulary, then every tensor (a small header, its name, its data).
// The library trusts each count it reads, so a damaged file can make it allocate without end;
// check_model_file walks a file against its own size before the library sees it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vardel {

inline constexpr uint32_t kModelMagic = 0x67676d6c;  // "ggml", little-endian
inline constexpr int32_t kModelFtypeFactor = 1000;   // ftype = quantisation version · 1000 + type

struct ModelHyper {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;  // with the quantisation version
  bool operator==(const ModelHyper&) const = default;
};
inline constexpr size_t kModelHyperCount = 11;

// The element types a model may store (the library's numbering).
enum class TensorType : int32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8
};
// Elements per block and bytes per block of a type.
struct TypeSize {
  int64_t block;
  int64_t bytes;
};
TypeSize type_size(TensorType t);

struct TensorInfo {
  std::string name;
  std::vector<int64_t> ne;  // innermost first
  TensorType type;
  int64_t elements() const;
  uint64_t data_bytes() const;
};

// The type of the large weight matrices for a file type (its quantisation version removed);
// false for a file type this program does not read.
bool weight_type(int32_t ftype, TensorType& out);
// Every tensor the library expects for these hyperparameters, in the order they are written.
std::vector<TensorInfo> model_tensors(const ModelHyper& h);

// The mel filter bank's width and the vocabulary's bounds.
inline constexpr int32_t kMelFftBins = 201;
inline constexpr uint32_t kLongestToken = 1024;  // bytes; real tokens are below 130
// The decoder's special tokens sit at fixed places after the text tokens: only these sizes
// keep them inside the vocabulary.
inline constexpr int32_t kFewestTokens = 51864;
inline constexpr int32_t kMostTokens = 51866;
inline constexpr int32_t kAudioContext = 1500;  // 30 s of mel frames after the stride of 2
inline constexpr int32_t kTextContext = 448;

// What the file says of itself once it has been walked to its last byte.
struct ModelFileFacts {
  ModelHyper hyper;
  uint64_t bytes = 0;
};
// Reads the file's own structure: every count bounded and checked against the bytes that are
// left, every tensor of the expected name, shape and type present once, nothing after them.
// The error names the first fault (for logs; the person sees the load text).
Result<ModelFileFacts> check_model_file(const std::filesystem::path& file);

// The hyperparameters of the three catalogue models, by file name; none for another name.
const ModelHyper* catalogue_model_hyper(std::string_view file_name);
// Whether `found` can be the catalogue model `expected` describes: the same shape and the same
// quantisation (the quantisation version may differ).
bool same_model_kind(const ModelHyper& found, const ModelHyper& expected);

}  // namespace vardel
