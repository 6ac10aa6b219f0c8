// Running a child process under a deadline, with optional standard input
// and captured output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::platform {

// Runs program with args (each passed as one argument) and returns its
// standard output.
//
// - A bare program name is looked for only in the directories of PATH, in
//   order; empty entries and "." are skipped, so nothing is ever run from
//   the current directory. A path with a folder part is used unchanged.
//   (The development-host build also tries a bare "NAME.exe" as "NAME".)
// - The child inherits the environment and the current directory.
// - With input, exactly those bytes are written to the child's standard
//   input, which is then closed; without, standard input is the null device.
// - When the deadline becomes done the child and everything it started are
//   killed. The call returns once the child has ended and both output
//   streams are at their end; a process that keeps the pipes open past the
//   deadline is killed too, and the call returns shortly after.
// - A deadline already done: nothing is started and the call fails.
// - A non-zero exit code is an exit failure (Error::ExitFailure) carrying
//   the captured standard error (its first and last kStderrKeep bytes).
//   Any other failure is a plain error with the system's message.
Result<std::string> runProcess(const std::string& program, const std::vector<std::string>& args,
                               const Deadline& deadline,
                               const std::optional<std::string>& input = std::nullopt);

// How much of standard error is kept at each end.
inline constexpr size_t kStderrKeep = 32 * 1024;

// Standard error held within memory bounds: the first and the last
// kStderrKeep bytes of what was written; what lies between is dropped.
class BoundedCapture {
 public:
  void Append(std::string_view bytes);
  // The kept bytes: the head, then the tail (when anything was dropped,
  // the two are simply joined).
  std::string Take();

 private:
  std::string head_;
  std::string tail_;  // a ring once full
  size_t tailStart_ = 0;
};

// The entries of a PATH value, split at sep, without empty entries and
// "." (each target also drops relative ones).
std::vector<std::string> SearchDirectories(std::string_view path, char sep);

// A run ended by its deadline before it could start or finish: the
// deadline's error, wrapped with what was under way.
Error DeadlineError(std::string_view what, const Deadline& deadline);

// One argument written for a Windows command line so that the standard
// parsing (CommandLineToArgvW, the C runtime) gives it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);

}  // namespace qm::platform
