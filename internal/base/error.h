// Error values: a message, an optional cause, and the two facts callers
// test for: "the deadline is done" and "the process exited with a code".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qm {

class Error;

// One argument of Errorf / Sprintf.
using FormatArg = std::variant<std::string_view, std::int64_t, const Error*>;

// What kind of failure an error is, beyond its message.
enum class ErrorKind {
  Plain,
  DeadlineExceeded,  // the deadline expired
  Canceled,          // the deadline was cancelled
  Exit,              // a child process ended with a non-zero code
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A plain error with this message.
  static Error New(std::string message);
  // An error of a given kind (deadline, exit failure) with its message.
  static Error OfKind(ErrorKind kind, std::string message);
  // An exit failure: "exit status N" (or 0x... from 65536 up), with the
  // captured standard error.
  static Error ExitFailure(std::uint32_t code, std::string stderrBytes);

  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The full message; empty when there is no error.
  const std::string& message() const;
  // The wrapped error, or no error.
  Error cause() const;
  ErrorKind kind() const;

  // True when this error or one of its causes is a deadline error.
  bool IsDeadline() const;
  // The exit failure in this error's chain, if any.
  struct ExitInfo {
    std::uint32_t code;
    const std::string* stderrBytes;
  };
  std::optional<ExitInfo> AsExit() const;

 private:
  struct Data {
    std::string message;
    ErrorKind kind = ErrorKind::Plain;
    std::shared_ptr<const Data> cause;
    std::uint32_t exitCode = 0;
    std::string stderrBytes;
  };
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;

  friend Error Errorf(std::string_view format, std::initializer_list<FormatArg> args);
};

// Formats like the classic printf family, with the verbs the agent's
// messages use: %s (text), %d (integer), %q (quoted text), %v (text),
// %.Ns (at most N code points of a text), %w (an error's message) and %%.
std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args);

// Sprintf into a plain error; when the format has %w, the new error wraps
// that argument as its cause.
Error Errorf(std::string_view format, std::initializer_list<FormatArg> args = {});

namespace detail {
// Ends the program: a Result was built without a value or an error, or its
// value was asked for while it holds an error. Both are faults of the
// calling code, never of the input.
[[noreturn]] void ResultMisuse();
}  // namespace detail

// A value or the error that kept it from being made, never both. The
// value can be read only when there is no error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {  // NOLINT
    if (!err) detail::ResultMisuse();
  }

  // The error; no error when the value is there.
  Error err;

  bool hasValue() const { return !err && value_.has_value(); }

  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  // From a temporary, the value itself, so that nothing refers into a
  // result that is gone.
  T value() && {
    check();
    return std::move(*value_);
  }

 private:
  void check() const {
    if (err || !value_) detail::ResultMisuse();
  }
  std::optional<T> value_;
};

}  // namespace qm
