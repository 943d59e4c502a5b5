#pragma once
// Helpers for filling a benchmark's database directly with SQL.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/db.h"

namespace vardel::bench {

// Row ids such as "m42".
inline std::string key(char prefix, int64_t i) {
  return prefix + std::to_string(i);
}

inline void check(const Result<void>& r) {
  if (!r.ok()) throw std::runtime_error(r.error());
}

// Runs a bound insert to its end and makes it ready for the next row.
inline void insert(Stmt& s) {
  auto r = s.step();
  if (!r.ok()) throw std::runtime_error(r.error());
  check(s.reset());
}

}  // namespace vardel::bench
