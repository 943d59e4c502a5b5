#pragma once
// Errors travel as values. A Result<T> holds either a T or an Error; TRY returns the error
// early so the happy path stays flat. An Error has a kind for the code that handles it and a
// text for whoever reads the answer: callers branch on the kind, never on the text.
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace vardel {

enum class ErrorKind {
  Message,   // a text answered as it stands: for the learner, or a library's own message
  NotFound,  // the record or file asked for does not exist
  Os,        // a system call failed; os_code() holds its errno
  Internal,  // what the program does not expect: a library threw, an entropy source failed
};

class Error {
 public:
  static Error message(std::string text) { return Error(ErrorKind::Message, std::move(text)); }
  static Error not_found(std::string text) { return Error(ErrorKind::NotFound, std::move(text)); }
  static Error internal(std::string text) { return Error(ErrorKind::Internal, std::move(text)); }
  // The system's description of an errno value: "{description} (os error {code})".
  static Error from_errno(int code) {
    return Error(ErrorKind::Os,
                 fmt::format("{} (os error {})", std::system_category().message(code), code), code);
  }

  ErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int os_code() const { return os_code_; }  // 0 unless the kind is Os

 private:
  Error(ErrorKind kind, std::string text, int os_code = 0)
      : kind_(kind), text_(std::move(text)), os_code_(os_code) {}
  ErrorKind kind_;
  std::string text_;
  int os_code_;
};

inline Error error(std::string text) {
  return Error::message(std::move(text));
}

template <typename... A>
Error errorf(fmt::format_string<A...> f, A&&... args) {
  return Error::message(fmt::format(f, std::forward<A>(args)...));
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
  const std::string& error() const { return std::get<1>(v_).text(); }
  ErrorKind kind() const { return std::get<1>(v_).kind(); }
  Error take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const std::string& error() const { return err_->text(); }
  ErrorKind kind() const { return err_->kind(); }
  Error take_error() { return std::move(*err_); }

 private:
  std::optional<Error> err_;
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
