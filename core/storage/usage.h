#pragma once
// The usage table: tokens and cost of each reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/db.h"

namespace vardel::store {

struct UsageRow {
  std::optional<std::string> session_id;
  std::string model;
  int64_t input = 0;  // the whole prompt, cached parts included
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  double cost = 0;
  double saved = 0;
  int64_t created_at = 0;
};

Result<void> insert_usage(Db& db, const UsageRow& row);

// What a session cost, and what all sessions together did.
struct UsageSummary {
  double session_cost = 0;
  int64_t session_tokens = 0;
  double total_cost = 0;
};

RECORD_JSON(UsageSummary, session_cost, session_tokens, total_cost)

// The summary for a session (none: the replies outside any session).
Result<UsageSummary> usage_summary(Db& db, const std::optional<std::string>& session_id);

// The usage statistics: the totals of every reply, the prompt-cache counts of the replies
// since `since` (none: from the first reply).
struct UsageStats {
  double total_cost = 0;
  double saved = 0;
  int64_t prompt = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  int64_t calls = 0;
  std::optional<int64_t> since;
};

RECORD_JSON(UsageStats, total_cost, saved, prompt, cache_read, cache_write, calls, since)

// The statistics counting the prompt cache from `since` (Unix ms); `since` itself is left
// for the caller to fill in.
Result<UsageStats> usage_totals(Db& db, int64_t since);

}  // namespace vardel::store
