// The parts of runProcess: the two steps each target defines (the path to
// start; starting it and serving its streams to the deadline), and what
// both targets share: standard error kept within bounds, the Windows
// command-line quoting, the timing of the wait for a child, and the rule
// that turns how a run ended into its outcome. Only the platform layer
// includes this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"
#include "internal/platform/process.h"

namespace qm::platform {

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

// A run ended by its deadline before it could start or finish: the
// deadline's error, wrapped with what was under way.
Error DeadlineError(std::string_view what, const Deadline& deadline);

// One argument written for a Windows command line so that the standard
// parsing (CommandLineToArgvW, the C runtime) gives it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);

// A start failure, naming the program and the length, when Windows would
// refuse the command line: past kMaxCommandLine. Else no error.
Error OutsideWindowsLimits(const std::string& program, const std::vector<std::string>& args);

// The deadline as the wait for a started child sees it. The child's tree
// is killed once, when the deadline is first seen done; from then on the
// output streams get a short grace to reach their end, since something
// outside the tree may hold them open. Every single wait is bounded, so
// that a deadline cancelled from another thread is seen in time.
class RunTimer {
 public:
  explicit RunTimer(const Deadline& deadline) : deadline_(deadline) {}
  explicit RunTimer(Deadline&&) = delete;  // it would outlive a temporary
  // True exactly once, when the deadline is first seen done: the caller
  // kills the child's tree now.
  bool KillDue();
  // Whether the deadline has killed the tree.
  bool Killed() const;
  // The grace after the kill is over: stop waiting for the streams.
  bool GraceOver() const;
  // How long the next wait may last: never past the deadline or the end
  // of the grace, never longer than the bound, and never negative.
  std::chrono::milliseconds NextWait() const;

 private:
  const Deadline& deadline_;
  Deadline::Clock::time_point giveUp_ = Deadline::Clock::time_point::max();
};

// How a run ended, as each target saw it.
struct RunEnd {
  Error failure;          // the child did not start, or waiting failed (the tree was then killed)
  bool killed = false;    // the deadline killed the tree
  bool drained = false;   // both output streams reached their end
  bool overflow = false;  // standard output passed kStdoutMax: the tree was killed
  std::uint32_t exitCode = 0;
  std::string out;     // filled only once drained
  BoundedCapture err;  // likewise
};

// Defined by each target: the path to start for program, which must be a
// full path, or a start failure.
Result<std::string> ProgramPath(const std::string& program);

// The start failure of a program that is no full path.
Error NotAFullPath(const std::string& program);

// Defined by each target: starts the program at path, program being the
// name it was asked for, and serves its streams until it has ended and
// both output streams are at their end, killing its whole tree at the
// deadline. A failure to start is the end's failure.
RunEnd StartAndWait(const std::string& path, const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& input, const Deadline& deadline);

// The outcome of a run, the same on every target: a failure to start or
// to wait, then too much standard output, then streams that never ended, then exit code 0 (cut short when the
// deadline killed what held the output), then an exit failure carrying
// the captured standard error.
Result<std::string> RunOutcome(RunEnd end, const Deadline& deadline);

}  // namespace qm::platform
