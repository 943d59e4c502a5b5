/*
 * Checks that a file has the complete structure of a voice model without loading its weights.
 * check_model_file walks the file once from front to back: magic, header, filter bank, vocabulary,
 * tensors. The header governs the rest, since model_tensors derives from it the names, shapes and
 * types that the file must hold, each exactly once. Weight data is skipped over, so a pass says
 * nothing about its values. The catalogue's headers and same_model_kind then tell whether a
 * well-formed file is also the expected model.
 */
#include "dictation/model_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace vardel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kLongestName = 128;  // bytes of a tensor name

// The values stand in the order in which the header stores them. The last is the file type, which
// weight_type reads as Q5_1 for 9 and Q5_0 for 8.
constexpr ModelHyper kBase{51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 9};
constexpr ModelHyper kSmall{51865, 1500, 768, 12, 12, 448, 768, 12, 12, 80, 9};
constexpr ModelHyper kTurbo{51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128, 8};

std::string tensor_name(const char* pattern, int layer) {
  return fmt::format(fmt::runtime(pattern), layer);
}

// Sequential reads that never go past the file's end.
class Reader {
 public:
  Result<void> open(const fs::path& file) {
    f_.reset(std::fopen(file.c_str(), "rb"));
    if (!f_) return errorf("cannot open: {}", std::strerror(errno));
    std::error_code ec;
    // On Linux fopen can open a directory for reading, so the kind of file is checked separately.
    if (!fs::is_regular_file(file, ec)) return error("not a regular file");
    size_ = fs::file_size(file, ec);
    if (ec) return error(ec.message());
    return ok();
  }
  // Cannot wrap below zero, because read and skip advance `at_` only after comparing with what is
  // left.
  uint64_t left() const { return size_ - at_; }
  uint64_t size() const { return size_; }
  bool read(void* out, size_t n) {
    if (n > left()) return false;
    if (std::fread(out, 1, n, f_.get()) != n) return false;
    at_ += n;
    return true;
  }
  // Copies the bytes as they lie in the file, so T must be a plain value and the host must share
  // the file's byte order.
  template <class T>
  bool read(T& v) {
    return read(&v, sizeof v);
  }
  bool skip(uint64_t n) {
    // Seeking past the end of a file succeeds, so this comparison is what notices data that was
    // cut short.
    if (n > left()) return false;
    if (fseeko(f_.get(), static_cast<off_t>(at_ + n), SEEK_SET) != 0) return false;
    at_ += n;
    return true;
  }

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> f_;
  uint64_t size_ = 0;
  uint64_t at_ = 0;
};

// Bounds the header's numbers before they become loop counts and tensor sizes in model_tensors.
Result<void> check_hyper(const ModelHyper& h) {
  TensorType wtype;
  if (!weight_type(h.ftype, wtype)) return errorf("unknown file type {}", h.ftype);
  if (h.n_vocab < kFewestTokens || h.n_vocab > kMostTokens)
    return errorf("vocabulary size {} out of range", h.n_vocab);
  if (h.n_audio_ctx != kAudioContext || h.n_text_ctx != kTextContext)
    return errorf("context sizes {}/{} unexpected", h.n_audio_ctx, h.n_text_ctx);
  // The encoder's output feeds the decoder's cross attention: one width for both.
  if (h.n_audio_state != h.n_text_state) return error("encoder and decoder widths differ");
  // Quantised weights come in blocks of 32 elements, so a width that is a multiple of 32 fills
  // whole blocks: 512 gives 16.
  if (h.n_audio_state < 32 || h.n_audio_state > 4096 || h.n_audio_state % 32 != 0)
    return errorf("width {} out of range", h.n_audio_state);
  for (int32_t heads : {h.n_audio_head, h.n_text_head})
    if (heads < 1 || heads > 64 || h.n_audio_state % heads != 0)
      return errorf("{} heads do not divide width {}", heads, h.n_audio_state);
  for (int32_t layers : {h.n_audio_layer, h.n_text_layer})
    if (layers < 1 || layers > 64) return errorf("{} layers out of range", layers);
  if (h.n_mels != 80 && h.n_mels != 128) return errorf("{} mel bands unexpected", h.n_mels);
  return ok();
}

}  // namespace

// Gives the elements in one block and the bytes that block takes; Q5_1, for instance, stores 32
// elements in 24 bytes.
TypeSize type_size(TensorType t) {
  switch (t) {
    case TensorType::F32:
      return {1, 4};
    case TensorType::F16:
      return {1, 2};
    case TensorType::Q4_0:
      return {32, 18};
    case TensorType::Q4_1:
      return {32, 20};
    case TensorType::Q5_0:
      return {32, 22};
    case TensorType::Q5_1:
      return {32, 24};
    case TensorType::Q8_0:
      return {32, 34};
  }
  return {1, 4};
}

int64_t TensorInfo::elements() const {
  int64_t n = 1;
  for (int64_t d : ne) n *= d;
  return n;
}

// Divides first, which is exact only when the elements fill whole blocks. A 512 by 512 tensor in
// Q5_1 has 262144 elements, so 8192 blocks and 196608 bytes.
uint64_t TensorInfo::data_bytes() const {
  TypeSize s = type_size(type);
  return static_cast<uint64_t>(elements() / s.block * s.bytes);
}

bool weight_type(int32_t ftype, TensorType& out) {
  // Refused before the remainder is taken, since a negative multiple of the factor would otherwise
  // leave 0 and pass as F32.
  if (ftype < 0) return false;
  switch (ftype % kModelFtypeFactor) {
    case 0:
      out = TensorType::F32;
      return true;
    case 1:
      out = TensorType::F16;
      return true;
    case 2:
      out = TensorType::Q4_0;
      return true;
    case 3:
      out = TensorType::Q4_1;
      return true;
    case 7:
      out = TensorType::Q8_0;
      return true;
    case 8:
      out = TensorType::Q5_0;
      return true;
    case 9:
      out = TensorType::Q5_1;
      return true;
    default:
      return false;
  }
}

// Expects a header that passed check_hyper. The list has 11 fixed tensors, 15 for each encoder
// layer and 24 for each decoder layer: the base model with 6 and 6 layers has 245, turbo with 32
// and 4 has 587.
std::vector<TensorInfo> model_tensors(const ModelHyper& h) {
  TensorType w = TensorType::F32;
  weight_type(h.ftype, w);
  // The convolutions are half precision unless the whole model is single precision.
  TensorType conv = w == TensorType::F32 ? TensorType::F32 : TensorType::F16;
  const TensorType f32 = TensorType::F32;
  const int64_t s = h.n_audio_state, t = h.n_text_state;
  std::vector<TensorInfo> out;
  auto add = [&](std::string name, std::vector<int64_t> ne, TensorType type) {
    out.push_back({std::move(name), std::move(ne), type});
  };
  // The parts of one attention block (encoder self, decoder self or cross).
  auto attention = [&](const std::string& prefix, int64_t n) {
    add(prefix + "_ln.weight", {n}, f32);
    add(prefix + "_ln.bias", {n}, f32);
    add(prefix + ".query.weight", {n, n}, w);
    add(prefix + ".query.bias", {n}, f32);
    // The key has no bias, which makes nine tensors for an attention block instead of ten.
    add(prefix + ".key.weight", {n, n}, w);
    add(prefix + ".value.weight", {n, n}, w);
    add(prefix + ".value.bias", {n}, f32);
    add(prefix + ".out.weight", {n, n}, w);
    add(prefix + ".out.bias", {n}, f32);
  };
  auto mlp = [&](const std::string& prefix, int64_t n) {
    add(prefix + ".mlp_ln.weight", {n}, f32);
    add(prefix + ".mlp_ln.bias", {n}, f32);
    add(prefix + ".mlp.0.weight", {n, 4 * n}, w);
    add(prefix + ".mlp.0.bias", {4 * n}, f32);
    add(prefix + ".mlp.2.weight", {4 * n, n}, w);
    add(prefix + ".mlp.2.bias", {n}, f32);
  };
  add("encoder.positional_embedding", {s, h.n_audio_ctx}, f32);
  add("encoder.conv1.weight", {3, h.n_mels, s}, conv);
  // The leading 1 counts: padded to four dimensions this is 1, s, 1, 1, which does not equal a
  // plain {s}.
  add("encoder.conv1.bias", {1, s}, f32);
  add("encoder.conv2.weight", {3, s, s}, conv);
  add("encoder.conv2.bias", {1, s}, f32);
  for (int i = 0; i < h.n_audio_layer; ++i) {
    std::string b = tensor_name("encoder.blocks.{}", i);
    mlp(b, s);
    attention(b + ".attn", s);
  }
  add("encoder.ln_post.weight", {s}, f32);
  add("encoder.ln_post.bias", {s}, f32);
  add("decoder.positional_embedding", {t, h.n_text_ctx}, f32);
  add("decoder.token_embedding.weight", {t, h.n_vocab}, w);
  for (int i = 0; i < h.n_text_layer; ++i) {
    std::string b = tensor_name("decoder.blocks.{}", i);
    mlp(b, t);
    attention(b + ".attn", t);
    attention(b + ".cross_attn", t);
  }
  add("decoder.ln.weight", {t}, f32);
  add("decoder.ln.bias", {t}, f32);
  return out;
}

// Stops at the first mismatch. Counts and lengths taken from the file are checked before they size
// a loop, a buffer or a skip.
Result<ModelFileFacts> check_model_file(const fs::path& file) {
  Reader in;
  TRY(in.open(file));
  uint32_t magic = 0;
  if (!in.read(magic) || magic != kModelMagic) return error("not a voice-model file");
  std::array<int32_t, kModelHyperCount> v{};
  if (!in.read(v.data(), sizeof v)) return error("header cut short");
  ModelHyper h{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
  TRY(check_hyper(h));

  int32_t n_mel = 0, n_fft = 0;
  if (!in.read(n_mel) || !in.read(n_fft)) return error("filter bank cut short");
  if (n_mel != h.n_mels || n_fft != kMelFftBins) return error("filter bank of the wrong size");
  if (!in.skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float)))
    return error("filter bank cut short");

  // The library looks up the blank token by its text when it decodes.
  int32_t n_tokens = 0;
  // The list may be shorter than the header's vocabulary size, but not empty or longer.
  if (!in.read(n_tokens) || n_tokens < 1 || n_tokens > h.n_vocab)
    return errorf("vocabulary count {} out of range", n_tokens);
  bool has_blank = false;
  std::array<char, kLongestToken> token;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    if (!in.read(len) || len > kLongestToken || len > in.left())
      return errorf("token {} cut short or too long", i);
    if (!in.read(token.data(), len)) return errorf("token {} cut short", i);
    // The length is tested first because the buffer is reused: after an empty token it still holds
    // the previous token's bytes.
    has_blank = has_blank || (len == 1 && token[0] == ' ');
  }
  if (!has_blank) return error("vocabulary without a blank");

  std::map<std::string, TensorInfo> expected;
  for (auto& t : model_tensors(h)) expected.emplace(t.name, std::move(t));
  std::set<std::string> seen;
  // Runs to the exact end of the file, so stray bytes after the last tensor are read as another
  // header and refused.
  while (in.left() > 0) {
    int32_t n_dims = 0, name_len = 0, type = 0;
    if (!in.read(n_dims) || !in.read(name_len) || !in.read(type))
      return error("tensor header cut short");
    if (n_dims < 1 || n_dims > 4 || name_len < 1 || static_cast<size_t>(name_len) > kLongestName)
      return error("tensor header out of range");
    // Trailing dimensions of 1 may be written or left out.
    std::array<int64_t, 4> ne{1, 1, 1, 1};
    for (int32_t d = 0; d < n_dims; ++d) {
      int32_t n = 0;
      if (!in.read(n)) return error("tensor header cut short");
      // Zero or negative sizes need no test of their own, as they cannot equal the expected shape
      // below.
      ne[static_cast<size_t>(d)] = n;
    }
    std::string name(static_cast<size_t>(name_len), '\0');
    if (!in.read(name.data(), name.size())) return error("tensor name cut short");
    auto it = expected.find(name);
    if (it == expected.end()) return error("unknown tensor");
    if (!seen.insert(name).second) return errorf("tensor {} twice", name);
    const TensorInfo& want = it->second;
    // Padded with ones like the shape from the file, so {512} and {512, 1} compare equal. The
    // expected shapes have at most three dimensions and fit.
    std::array<int64_t, 4> want_ne{1, 1, 1, 1};
    std::copy(want.ne.begin(), want.ne.end(), want_ne.begin());
    if (ne != want_ne || type != static_cast<int32_t>(want.type))
      return errorf("tensor {} of the wrong shape or type", name);
    // The expected size can stand for the file's own because shape and type have just been found
    // equal.
    if (!in.skip(want.data_bytes())) return errorf("tensor {} cut short", name);
  }
  // Each name seen was expected and occurred once, so equal counts mean that no tensor is missing.
  if (seen.size() != expected.size())
    return errorf("{} of {} tensors present", seen.size(), expected.size());
  return ModelFileFacts{h, in.size()};
}

// These names have to match the file names in kVoiceModels; a row added there without a case here
// gets null. The pointers refer to constants and are not to be freed.
const ModelHyper* catalogue_model_hyper(std::string_view file_name) {
  if (file_name == "ggml-base-q5_1.bin") return &kBase;
  if (file_name == "ggml-small-q5_1.bin") return &kSmall;
  if (file_name == "ggml-large-v3-turbo-q5_0.bin") return &kTurbo;
  return nullptr;
}

// Reduces both file types, on copies, to the remainder that weight_type uses, so two headers that
// differ only in the multiple of the factor count as the same kind.
bool same_model_kind(const ModelHyper& found, const ModelHyper& expected) {
  ModelHyper a = found, b = expected;
  a.ftype %= kModelFtypeFactor;
  b.ftype %= kModelFtypeFactor;
  return a == b;
}

}  // namespace vardel
