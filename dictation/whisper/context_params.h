#pragma once
// The library's context parameters for a load: what the engine loads with, so that anything
// measured beside it (the benchmark's floor) runs the same computation.
#include <whisper.h>

#include "dictation/engine.h"

namespace vardel {

inline whisper_context_params whisper_context_params_for(const LoadParams& p) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = p.use_gpu;
  cp.flash_attn = p.flash_attn;
  cp.gpu_device = p.gpu_device;
  cp.dtw_token_timestamps = p.dtw_token_timestamps;
  cp.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cp.dtw_n_top = p.dtw_n_top;
  cp.dtw_aheads.n_heads = 0;
  cp.dtw_aheads.heads = nullptr;
  cp.dtw_mem_size = p.dtw_mem_size;
  return cp;
}

}  // namespace vardel
