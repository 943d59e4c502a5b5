#pragma once
// Errors travel as values. A Result<T> holds either a T or an error text; TRY returns the
// error early so the happy path stays flat.
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace vardel {

struct Error {
  std::string text;
};

inline Error error(std::string text) {
  return Error{std::move(text)};
}

template <typename... A>
Error errorf(fmt::format_string<A...> f, A&&... args) {
  return Error{fmt::format(f, std::forward<A>(args)...)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const std::string& error() const { return err_.text; }
  Error take_error() { return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

inline Result<void> ok() {
  return {};
}

}  // namespace vardel

// TRY(expr): evaluates a Result; on error returns it from the enclosing function, otherwise
// yields the value (void for Result<void>).
#define TRY(expr)                      \
  ({                                   \
    auto _try_result = (expr);         \
    if (!_try_result.ok()) {           \
      return _try_result.take_error(); \
    }                                  \
    std::move(_try_result).value();    \
  })
