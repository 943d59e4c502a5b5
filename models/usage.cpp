// Token usage per reply, priced from the settings' price table.
#include <cstdint>
#include <string_view>

#include "base/arith.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/storage/kv.h"
#include "core/storage/usage.h"
#include "models/commands.h"
#include "models/tokens.h"

namespace vardel {

// Checks every argument before the database is locked, stores one priced row and answers with the
// summary for the session id, read while the same lock is held. Cache counts that are not given
// are taken as 0.
Result<ordered_json> usage_add(AppState& state, Args& args) {
  auto session_id = TRY(args.opt_text("sessionId"));
  std::string model = TRY(args.text("model"));
  const std::string kCount = fmt::format("a token count from 0 to {}", kMaxTokenCount);
  int64_t input = TRY(args.integer_in("input", 0, kMaxTokenCount, kCount));
  int64_t output = TRY(args.integer_in("output", 0, kMaxTokenCount, kCount));
  int64_t cr = TRY(args.opt_integer_in("cacheRead", 0, kMaxTokenCount, kCount)).value_or(0);
  int64_t cw = TRY(args.opt_integer_in("cacheWrite", 0, kMaxTokenCount, kCount)).value_or(0);

  auto db = TRY(lock_db(state));
  // Prices need no API keys: the credential store is left alone here.
  Settings settings = TRY(load_settings(*db, *state.services.secrets, false));
  // A model without an entry in the price table keeps price 0: its tokens are still stored, with
  // cost and saving 0.
  double p_in = 0, p_out = 0;
  if (auto it = settings.prices.find(model); it != settings.prices.end())
    std::tie(p_in, p_out) = it->second;
  // Prices are per million tokens; a cache read costs a tenth of the input price, a cache write
  // 1.25 times. With input 1000, cr 10000, cw 2000, output 500 and prices 3 and 15: (1000 + 1000 +
  // 2500) * 3 + 7500 = 21000, so 0.021.
  double cost = (((static_cast<double>(cr) * 0.1) + static_cast<double>(input)) +
                 (static_cast<double>(cw) * 1.25)) *
                    p_in +
                p_out * static_cast<double>(output);
  cost = cost / 1'000'000.0;
  // The gain against plain input: 0.9 per token read less 0.25 per token written. The same counts
  // give (9000 - 500) * 3 / 1000000 = 0.0255; writes without reads make it negative.
  double saved = ((static_cast<double>(cr) * 0.9) + (static_cast<double>(cw) * -0.25)) * p_in;
  saved = saved / 1'000'000.0;
  // The stored input is the whole prompt, cached parts included.
  TRY(store::insert_usage(*db, {.session_id = session_id,
                                .model = model,
                                .input = input + cr + cw,
                                .output = output,
                                .cache_read = cr,
                                .cache_write = cw,
                                .cost = cost,
                                .saved = saved,
                                .created_at = state.services.clock->now_ms()}));
  return ordered_json(TRY(store::usage_summary(*db, session_id)));
}

Result<ordered_json> usage_summary(AppState& state, Args& args) {
  auto session_id = TRY(args.opt_text("sessionId"));
  auto db = TRY(lock_db(state));
  return ordered_json(TRY(store::usage_summary(*db, session_id)));
}

Result<ordered_json> usage_stats(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  auto stored = TRY(kv_get(*db, *state.services.secrets, "usage.cache_since"));
  std::optional<int64_t> since = stored ? parse_i64(*stored) : std::nullopt;

  // Without a usable stored start, the totals are asked from 0 while since stays empty in the
  // answer.
  store::UsageStats stats = TRY(store::usage_totals(*db, since.value_or(0)));
  stats.since = since;
  return ordered_json(std::move(stats));
}

}  // namespace vardel
