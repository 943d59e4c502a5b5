#pragma once
#include <gtest/gtest.h>

#include "core/result.h"

namespace vardel::testing {

// The value of a result that must have succeeded; a failed one fails the calling test.
template <typename T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return T{};
  }
  return std::move(r).value();
}

}  // namespace vardel::testing
