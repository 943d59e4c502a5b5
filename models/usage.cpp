// Token usage per reply, priced from the settings' price table.
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/arith.h"
#include "core/kv.h"
#include "core/settings.h"
#include "models/commands.h"
#include "models/tokens.h"
#include "platform/os/clock.h"

namespace vardel {

namespace {

// Token sums are taken as floating-point totals, which cannot overflow, and come back as
// whole numbers held at the 64-bit limits: rows that an earlier version stored with
// unbounded counts never make the sums fail. Below 2^53 the totals are exact.
int64_t whole_total(double total) {
  if (!(total < 9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
  if (total < -9223372036854775807.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(total);
}

Result<ordered_json> summary(Db& db, const std::optional<std::string>& session_id) {
  auto s =
      TRY(db.cached("SELECT COALESCE(SUM(cost), 0), TOTAL(input + output) FROM usage WHERE "
                    "session_id = ?1"));
  TRY(s.bind(1, session_id));
  double session_cost = 0;
  int64_t session_tokens = 0;
  if (TRY(s.step())) {
    session_cost = s.real(0);
    session_tokens = whole_total(s.real(1));
  }
  auto t = TRY(db.cached("SELECT COALESCE(SUM(cost), 0) FROM usage"));
  double total_cost = TRY(t.step()) ? t.real(0) : 0.0;
  ordered_json v = ordered_json::object();
  v["session_cost"] = session_cost;
  v["session_tokens"] = session_tokens;
  v["total_cost"] = total_cost;
  return v;
}

}  // namespace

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
  double p_in = 0, p_out = 0;
  if (auto it = settings.prices.find(model); it != settings.prices.end())
    std::tie(p_in, p_out) = it->second;
  double cost = (((static_cast<double>(cr) * 0.1) + static_cast<double>(input)) +
                 (static_cast<double>(cw) * 1.25)) *
                    p_in +
                p_out * static_cast<double>(output);
  cost = cost / 1'000'000.0;
  double saved = ((static_cast<double>(cr) * 0.9) + (static_cast<double>(cw) * -0.25)) * p_in;
  saved = saved / 1'000'000.0;
  int64_t stored_input = input + cr + cw;
  TRY(db->run(
      "INSERT INTO usage(session_id, model, input, output, cache_read, cache_write, cost, saved, "
      "created_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      session_id, model, stored_input, output, cr, cw, cost, saved,
      state.services.clock->now_ms()));
  return summary(*db, session_id);
}

Result<ordered_json> usage_summary(AppState& state, Args& args) {
  auto session_id = TRY(args.opt_text("sessionId"));
  auto db = TRY(lock_db(state));
  return summary(*db, session_id);
}

Result<ordered_json> usage_stats(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  auto stored = TRY(kv_get(*db, *state.services.secrets, "usage.cache_since"));
  std::optional<int64_t> parsed = stored ? parse_i64(*stored) : std::nullopt;
  bool has_since = parsed.has_value();
  int64_t since = parsed.value_or(0);

  auto totals =
      TRY(db->cached("SELECT COALESCE(SUM(cost), 0), COALESCE(SUM(saved), 0) FROM usage"));
  double total_cost = 0, saved = 0;
  if (TRY(totals.step())) {
    total_cost = totals.real(0);
    saved = totals.real(1);
  }
  auto counts =
      TRY(db->cached("SELECT TOTAL(input), TOTAL(cache_read), TOTAL(cache_write), COUNT(*)\n"
                     "             FROM usage WHERE created_at >= ?1"));
  TRY(counts.bind(1, since));
  int64_t prompt = 0, cache_read = 0, cache_write = 0, calls = 0;
  if (TRY(counts.step())) {
    prompt = whole_total(counts.real(0));
    cache_read = whole_total(counts.real(1));
    cache_write = whole_total(counts.real(2));
    calls = counts.int64(3);
  }
  ordered_json v = ordered_json::object();
  v["total_cost"] = total_cost;
  v["saved"] = saved;
  v["prompt"] = prompt;
  v["cache_read"] = cache_read;
  v["cache_write"] = cache_write;
  v["calls"] = calls;
  v["since"] = has_since ? ordered_json(since) : ordered_json(nullptr);
  return v;
}

}  // namespace vardel
