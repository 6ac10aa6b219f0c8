// Running a child process under a deadline, with optional standard input
// and captured output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::platform {

// Runs program with args (each passed as one argument) and returns its
// standard output.
//
// - program is a full path (on the development host: a drive path of the
//   simulated machine, or an absolute host path). Nothing is searched for:
//   a bare name or a relative path is a start failure, so that neither a
//   folder of PATH nor the current folder can supply the program.
// - The child inherits the environment and the current directory.
// - With input, exactly those bytes are written to the child's standard
//   input, which is then closed; without, standard input is the null device.
// - When the deadline becomes done the child and everything it started are
//   killed. The call returns once the child has ended and both output
//   streams are at their end; a process that keeps the pipes open past the
//   deadline is killed too, and the call fails shortly after.
// - A deadline already done: nothing is started and the call fails.
// - Standard output is kept up to kStdoutMax bytes: a child that writes
//   more is killed with its tree and the run fails (the same message on
//   every target), whatever its exit code.
// - A command line that Windows would refuse (see kMaxCommandLine) is a
//   start failure naming the program and the length, on every target:
//   Windows refuses it, and Wine would start the child with the rest cut.
// - A non-zero exit code is an exit failure (Error::ExitFailure) carrying
//   the captured standard error (its first and last kStderrKeep bytes).
//   Any other failure is a plain error with the system's message.
Result<std::string> runProcess(const std::string& program, const std::vector<std::string>& args,
                               const Deadline& deadline, const std::optional<std::string>& input = std::nullopt);

// The longest command line CreateProcessW takes, in UTF-16 units, its
// terminating null included: the program's own quoted path, a space
// before each quoted argument.
inline constexpr size_t kMaxCommandLine = 32767;

// The command line Windows gives a child started with program and args:
// each quoted by the standard rules, joined by spaces.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// How much of standard error is kept at each end.
inline constexpr size_t kStderrKeep = 32 * 1024;
// The most standard output a run accepts: far above any inventory, and a
// bound on the memory a child can make the agent hold.
inline constexpr size_t kStdoutMax = 16 * 1024 * 1024;

}  // namespace qm::platform
