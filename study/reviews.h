#pragma once
// Review cards: an idea with its review counters, its recall now, the days each rating would
// schedule and the ideas it rests on.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.h"
#include "base/json.h"

namespace vardel {

// The card of an idea at `now`, or none when the idea or its review state is missing. The
// caller holds the database lock.
Result<std::optional<ordered_json>> card_for_node(Db& db, std::string_view node_id, int64_t now);

}  // namespace vardel
