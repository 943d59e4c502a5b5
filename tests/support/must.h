#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/result.h"

// MUST(expr): the value of a result that cannot fail here. A failure fails the test at the
// caller's line with the error's text and yields a default value, so the test goes on to
// report what else is wrong; a value that has no default (a connection, a statement) ends
// the test with an exception instead.
#define MUST(expr) ::vardel::testing::must_at((expr), __FILE__, __LINE__)

namespace vardel::testing {

template <typename R>
auto must_at(R&& r, const char* file, int line) {
  using T = std::remove_cvref_t<decltype(std::forward<R>(r).value())>;
  if (!r.ok()) {
    ADD_FAILURE_AT(file, line) << r.error();
    if constexpr (std::is_void_v<T>)
      return;
    else if constexpr (std::is_default_constructible_v<T>)
      return T{};
    else
      throw std::runtime_error(r.error());
  }
  if constexpr (!std::is_void_v<T>) return T(std::forward<R>(r).value());
}

}  // namespace vardel::testing
