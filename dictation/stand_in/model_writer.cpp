#include "dictation/stand_in/model_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace vardel::model_writer {

namespace {

// The vocabulary the file holds: ids up to and including the last text token; the engine adds
// the special tokens after it from the header's count.
constexpr int32_t kFileTokens = 50257;
constexpr int32_t kSpokenId = 256;
constexpr int32_t kFirstPadded = 257;
constexpr int32_t kLastPadded = 50255;
constexpr int32_t kTimestamps = 1500;
// The end-of-text token's logit whatever the model's width; the spoken word has half of it,
// timestamps its negative. The other rows' sums spread a few units around zero (more on wider
// models), so half of it leaves the word far ahead. It must stay well below the exponent range:
// the engine's no-speech probability is a softmax over the first prompt slot's logits, which a
// prompt of several tokens leaves unfilled (zeros in a fresh state), shifted by the batch's
// highest logit; exp(-logit) summed over the vocabulary must not underflow to 0 there, or that
// probability comes out infinite and the worker drops the text as silence.
constexpr float kEndLogit = 40.0f;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A uniform value in [-amp, amp).
float uniform(uint64_t bits, float amp) {
  return amp * (static_cast<float>(bits >> 40) / static_cast<float>(1ull << 23) - 1.0f);
}

uint16_t half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffff;
  if (exp <= 0) return static_cast<uint16_t>(sign);  // tiny values become zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7bff);
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13));
}

template <class T>
void put(std::string& s, T v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Fill { Random, Small, One, Zero, Embedding };

Fill fill_of(const std::string& name) {
  if (name == "decoder.ln.weight") return Fill::Zero;
  if (name == "decoder.ln.bias") return Fill::One;
  if (name == "decoder.token_embedding.weight") return Fill::Embedding;
  if (ends_with(name, "ln.weight") || ends_with(name, "ln_post.weight")) return Fill::One;
  if (ends_with(name, ".bias")) return Fill::Small;
  return Fill::Random;
}

}  // namespace

ModelHyper tiny_model_hyper() {
  return {51865, kAudioContext, 64, 1, 1, kTextContext, 64, 1, 1, 80, 1009};
}

Result<ModelRecipe> catalogue_recipe(std::string_view file_name) {
  const ModelHyper* h = catalogue_model_hyper(file_name);
  if (!h) return errorf("no such catalogue file: {}", file_name);
  ModelRecipe r;
  r.hyper = *h;
  // Files of the current quantisation version, as the repository serves them.
  r.hyper.ftype += 2 * kModelFtypeFactor;
  for (char c : file_name) r.seed = r.seed * 131 + static_cast<unsigned char>(c);
  return r;
}

std::string ModelBytes::token(int32_t id) const {
  if (id < kSpokenId) return std::string(1, static_cast<char>(id));
  if (id == kSpokenId) return kSpokenWord;
  if (id > kLastPadded) return "";  // the end-of-text token, empty as in real files
  std::string t = fmt::format("w{}", id);
  auto ordinary = static_cast<uint64_t>(kLastPadded - kFirstPadded + 1);
  auto k = static_cast<uint64_t>(id - kFirstPadded);
  t.append(padding_ / ordinary + (k < padding_ % ordinary ? 1 : 0), 'a');
  return t;
}

Result<ModelBytes> ModelBytes::make(const ModelRecipe& recipe) {
  ModelBytes m;
  m.recipe_ = recipe;
  const ModelHyper& h = recipe.hyper;
  TensorType w;
  if (!weight_type(h.ftype, w)) return errorf("unknown file type {}", h.ftype);
  m.eot_ = h.n_vocab >= 51865 ? 50257 : 50256;
  m.first_timestamp_ = h.n_vocab - kTimestamps;
  m.tensors_ = model_tensors(h);

  std::string head;
  put(head, kModelMagic);
  for (int32_t v : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer,
                    h.n_text_ctx, h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, h.ftype})
    put(head, v);
  put(head, h.n_mels);
  put(head, kMelFftBins);
  // Each band takes an equal share of the spectrum.
  for (int32_t b = 0; b < h.n_mels; ++b)
    for (int32_t f = 0; f < kMelFftBins; ++f)
      put(head, f * h.n_mels / kMelFftBins == b ? 1.0f : 0.0f);
  put(head, kFileTokens);

  // Everything but the vocabulary's filler.
  uint64_t natural = head.size();
  for (int32_t id = 0; id < kFileTokens; ++id) natural += 4 + m.token(id).size();
  std::vector<std::string> headers;
  for (const auto& t : m.tensors_) {
    std::string th;
    put(th, static_cast<int32_t>(t.ne.size()));
    put(th, static_cast<int32_t>(t.name.size()));
    put(th, static_cast<int32_t>(t.type));
    for (int64_t d : t.ne) put(th, static_cast<int32_t>(d));
    th += t.name;
    natural += th.size() + t.data_bytes();
    headers.push_back(std::move(th));
  }
  if (recipe.bytes != 0) {
    if (recipe.bytes < natural) return errorf("a model of this shape needs {} bytes", natural);
    m.padding_ = recipe.bytes - natural;
    if (m.token(kFirstPadded).size() > kLongestToken)
      return errorf("{} bytes cannot be reached with this shape", recipe.bytes);
  }

  auto add = [&](Kind kind, uint64_t size, size_t index) {
    m.regions_.push_back({m.size_, size, kind, index});
    m.size_ += size;
  };
  m.blobs_.push_back(std::move(head));
  add(Kind::Blob, m.blobs_.back().size(), 0);
  for (int32_t id = 0; id < kFileTokens; ++id) {
    m.token_starts_.push_back(m.vocabulary_bytes_);
    m.vocabulary_bytes_ += 4 + m.token(id).size();
  }
  add(Kind::Vocabulary, m.vocabulary_bytes_, 0);
  for (size_t t = 0; t < m.tensors_.size(); ++t) {
    m.blobs_.push_back(std::move(headers[t]));
    add(Kind::Blob, m.blobs_.back().size(), m.blobs_.size() - 1);
    add(Kind::Tensor, m.tensors_[t].data_bytes(), t);
  }
  return m;
}

void ModelBytes::read(uint64_t offset, char* out, size_t n) const {
  while (n > 0 && offset < size_) {
    auto it = std::upper_bound(regions_.begin(), regions_.end(), offset,
                               [](uint64_t o, const Region& r) { return o < r.start; });
    const Region& r = *(it - 1);
    uint64_t within = offset - r.start;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, r.size - within));
    switch (r.kind) {
      case Kind::Blob:
        std::memcpy(out, blobs_[r.index].data() + within, take);
        break;
      case Kind::Vocabulary:
        read_vocabulary(within, out, take);
        break;
      case Kind::Tensor:
        read_tensor(r.index, within, out, take);
        break;
    }
    offset += take;
    out += take;
    n -= take;
  }
}

void ModelBytes::read_vocabulary(uint64_t offset, char* out, size_t n) const {
  auto it = std::upper_bound(token_starts_.begin(), token_starts_.end(), offset);
  auto id = static_cast<int32_t>(it - token_starts_.begin() - 1);
  std::string entry;
  while (n > 0) {
    std::string t = token(id);
    entry.clear();
    put(entry, static_cast<uint32_t>(t.size()));
    entry += t;
    uint64_t within = offset - token_starts_[static_cast<size_t>(id)];
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, entry.size() - within));
    std::memcpy(out, entry.data() + within, take);
    out += take;
    offset += take;
    n -= take;
    ++id;
  }
}

void ModelBytes::read_tensor(size_t t, uint64_t offset, char* out, size_t n) const {
  auto unit_bytes = static_cast<uint64_t>(type_size(tensors_[t].type).bytes);
  std::array<char, 64> buf;
  uint64_t index = offset / unit_bytes;
  uint64_t within = offset % unit_bytes;
  while (n > 0) {
    unit(t, index, buf.data());
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, unit_bytes - within));
    std::memcpy(out, buf.data() + within, take);
    out += take;
    n -= take;
    within = 0;
    ++index;
  }
}

void ModelBytes::unit(size_t t, uint64_t index, char* out) const {
  const TensorInfo& info = tensors_[t];
  Fill fill = fill_of(info.name);
  TypeSize ts = type_size(info.type);
  uint64_t bits = mix(recipe_.seed ^ (static_cast<uint64_t>(t) << 44) ^ index);
  // The constant this unit holds, if any.
  bool constant = fill == Fill::One || fill == Fill::Zero;
  float value = fill == Fill::One ? 1.0f : 0.0f;
  if (fill == Fill::Embedding) {
    uint64_t row = index * static_cast<uint64_t>(ts.block) / static_cast<uint64_t>(info.ne[0]);
    auto id = static_cast<int32_t>(row);
    if (id == eot_ || id == kSpokenId || id >= first_timestamp_) {
      constant = true;
      float each = kEndLogit / static_cast<float>(info.ne[0]);
      value = id == eot_ ? each : id == kSpokenId ? each / 2 : -each;
    }
  }
  float amp = fill == Fill::Small ? 0.02f : 0.06f;
  auto store16 = [&](size_t at, float f) {
    uint16_t v = half(f);
    std::memcpy(out + at, &v, 2);
  };
  auto random_bytes = [&](size_t at, size_t count) {
    uint64_t r = bits;
    for (size_t i = 0; i < count; i += 8) {
      r = mix(r);
      std::memcpy(out + at + i, &r, std::min<size_t>(8, count - i));
    }
  };
  switch (info.type) {
    case TensorType::F32: {
      float f = constant ? value : uniform(bits, amp);
      std::memcpy(out, &f, 4);
      return;
    }
    case TensorType::F16:
      store16(0, constant ? value : uniform(bits, amp));
      return;
    case TensorType::Q4_0:  // d, 16 bytes of 4-bit q: x = d·(q − 8)
      store16(0, constant ? value / 7 : 0.008f);
      if (constant)
        std::memset(out + 2, 0xff, 16);
      else
        random_bytes(2, 16);
      return;
    case TensorType::Q4_1:  // d, m, 16 bytes: x = d·q + m
      store16(0, constant ? 0.0f : 0.008f);
      store16(2, constant ? value : -0.06f);
      random_bytes(4, 16);
      return;
    case TensorType::Q5_0:  // d, 4 bytes of high bits, 16 bytes: x = d·(q − 16)
      store16(0, constant ? value / 15 : 0.004f);
      if (constant)
        std::memset(out + 2, 0xff, 20);
      else
        random_bytes(2, 20);
      return;
    case TensorType::Q5_1:  // d, m, 4 bytes of high bits, 16 bytes: x = d·q + m
      store16(0, constant ? 0.0f : 0.004f);
      store16(2, constant ? value : -0.062f);
      random_bytes(4, 20);
      return;
    case TensorType::Q8_0:  // d, 32 signed bytes: x = d·q
      store16(0, constant ? value / 127 : 0.0005f);
      if (constant)
        std::memset(out + 2, 127, 32);
      else
        random_bytes(2, 32);
      return;
  }
}

Result<void> write_model_file(const std::filesystem::path& file, const ModelRecipe& recipe) {
  ModelBytes m = TRY(ModelBytes::make(recipe));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return errorf("cannot write {}", file.string());
  std::vector<char> buf(1 << 20);
  for (uint64_t at = 0; at < m.size(); at += buf.size()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), m.size() - at));
    m.read(at, buf.data(), n);
    out.write(buf.data(), static_cast<std::streamsize>(n));
  }
  out.close();
  if (!out) return errorf("cannot write {}", file.string());
  return ok();
}

}  // namespace vardel::model_writer
