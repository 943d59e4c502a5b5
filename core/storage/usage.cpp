/*
 * Stores one row for each reply and adds the rows up again in SQL, so no running totals are kept
 * here. Token sums leave SQLite as doubles and pass through whole_total before they reach an
 * integer field, while money stays a double. The readers start from a zeroed struct and fill in
 * what each query answers.
 */
#include "core/storage/usage.h"

#include <limits>

namespace vardel::store {

namespace {

// Token sums are taken as floating-point totals, which cannot overflow, and come back as
// whole numbers held at the 64-bit limits: rows that an earlier version stored with
// unbounded counts never make the sums fail. Below 2^53 the totals are exact.
int64_t whole_total(double total) {
  // As a double this literal is 2^63, the first value too large for the cast, so the test has to
  // catch it too; written with a negation, it also catches NaN.
  if (!(total < 9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
  if (total < -9223372036854775807.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(total);
}

}  // namespace

constexpr const char* kInsertUsage =
    "INSERT INTO usage(session_id, model, input, output, cache_read, cache_write, cost, saved, "
    "created_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

Result<void> insert_usage(Db& db, const UsageRow& r) {
  return db.run(kInsertUsage, r.session_id, r.model, r.input, r.output, r.cache_read, r.cache_write,
                r.cost, r.saved, r.created_at);
}

// SUM over no rows is NULL, hence the COALESCE, while TOTAL gives 0.0 by itself. Cached tokens are
// already part of input, so adding them here would count them twice.
constexpr const char* kSessionUsage =
    "SELECT COALESCE(SUM(cost), 0), TOTAL(input + output) FROM usage WHERE session_id = ?1";
constexpr const char* kTotalCost = "SELECT COALESCE(SUM(cost), 0) FROM usage";

Result<UsageSummary> usage_summary(Db& db, const std::optional<std::string>& session_id) {
  UsageSummary s;
  {
    auto stmt = TRY(db.cached(kSessionUsage));
    TRY(stmt.bind(1, session_id));
    if (TRY(stmt.step())) {
      s.session_cost = stmt.real(0);
      s.session_tokens = whole_total(stmt.real(1));
    }
  }
  auto stmt = TRY(db.cached(kTotalCost));
  if (TRY(stmt.step())) s.total_cost = stmt.real(0);
  return s;
}

constexpr const char* kUsageTotals =
    "SELECT COALESCE(SUM(cost), 0), COALESCE(SUM(saved), 0) FROM usage";
// The bound is inclusive: a row created exactly at ?1 counts.
constexpr const char* kCacheCounts =
    "SELECT TOTAL(input), TOTAL(cache_read), TOTAL(cache_write), COUNT(*)\n"
    "             FROM usage WHERE created_at >= ?1";

Result<UsageStats> usage_totals(Db& db, int64_t since) {
  UsageStats t;
  {
    auto stmt = TRY(db.cached(kUsageTotals));
    if (TRY(stmt.step())) {
      t.total_cost = stmt.real(0);
      t.saved = stmt.real(1);
    }
  }
  auto stmt = TRY(db.cached(kCacheCounts));
  TRY(stmt.bind(1, since));
  if (TRY(stmt.step())) {
    t.prompt = whole_total(stmt.real(0));
    t.cache_read = whole_total(stmt.real(1));
    t.cache_write = whole_total(stmt.real(2));
    t.calls = stmt.int64(3);
  }
  return t;
}

}  // namespace vardel::store
