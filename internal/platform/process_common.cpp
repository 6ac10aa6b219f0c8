// Running a child process: the steps in their order, and the parts that
// both targets share.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/process_internal.h"

namespace qm::platform {

namespace {

using Clock = Deadline::Clock;
// How long the output streams may stay open after the tree was killed.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);
// Cancellation from another thread is seen within this bound.
constexpr auto kWaitBound = std::chrono::milliseconds(200);

}  // namespace

void BoundedCapture::Append(std::string_view bytes) {
  if (head_.size() < kStderrKeep) {
    size_t n = std::min(bytes.size(), kStderrKeep - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (bytes.empty()) return;
  if (bytes.size() >= kStderrKeep) {
    tail_.assign(bytes.substr(bytes.size() - kStderrKeep));
    tailStart_ = 0;
    return;
  }
  if (tail_.size() < kStderrKeep) {
    size_t n = std::min(bytes.size(), kStderrKeep - tail_.size());
    tail_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  // The tail is full: overwrite its oldest bytes.
  for (char c : bytes) {
    tail_[tailStart_] = c;
    tailStart_ = (tailStart_ + 1) % kStderrKeep;
  }
}

std::string BoundedCapture::Take() {
  std::string out = std::move(head_);
  out.append(tail_, tailStart_, std::string::npos);
  out.append(tail_, 0, tailStart_);
  head_.clear();
  tail_.clear();
  tailStart_ = 0;
  return out;
}

Error NotAFullPath(const std::string& program) {
  return Errorf("exec: %q: not a full path; programs are never searched for", {program});
}

Error DeadlineError(std::string_view what, const Deadline& deadline) {
  Error why = deadline.Err();
  return Errorf("%s: %w", {what, &why});
}

std::string QuoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd = QuoteWindowsArg(program);
  for (const std::string& a : args) {
    cmd.push_back(' ');
    cmd += QuoteWindowsArg(a);
  }
  return cmd;
}

Error OutsideWindowsLimits(const std::string& program, const std::vector<std::string>& args) {
  // Counted as CreateProcessW counts it: UTF-16 units and the null.
  const size_t units = text::ToUTF16(windowsCommandLine(program, args)).size() + 1;
  if (units <= kMaxCommandLine) return Error();
  return Errorf("exec: %q: a command line of %d characters is longer than Windows takes (%d)",
                {program, static_cast<std::int64_t>(units), static_cast<std::int64_t>(kMaxCommandLine)});
}

bool RunTimer::KillDue() {
  if (Killed() || !deadline_.Done()) return false;
  giveUp_ = Clock::now() + kDrainGrace;
  return true;
}

bool RunTimer::Killed() const { return giveUp_ != Clock::time_point::max(); }

bool RunTimer::GraceOver() const { return Clock::now() >= giveUp_; }

std::chrono::milliseconds RunTimer::NextWait() const {
  Clock::duration left = Killed() ? giveUp_ - Clock::now() : deadline_.Remaining();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kWaitBound));
  return std::max(ms, std::chrono::milliseconds(0));
}

Result<std::string> RunOutcome(RunEnd end, const Deadline& deadline) {
  if (end.failure) return end.failure;
  if (end.overflow) return Error::New("the child's standard output exceeds 16 MiB");
  if (!end.drained) return Error::New("the child's output streams stayed open after it was killed");
  if (end.exitCode == 0) {
    // The child ended well, but something it started held the output open
    // until the deadline: what was read may be cut short.
    if (end.killed) return DeadlineError("reading the child's output", deadline);
    return std::move(end.out);
  }
  return Error::ExitFailure(end.exitCode, end.err.Take());
}

Result<std::string> runProcess(const std::string& program, const std::vector<std::string>& args,
                               const Deadline& deadline, const std::optional<std::string>& input) {
  if (deadline.Done()) return DeadlineError("exec: not started", deadline);
  Result<std::string> path = ProgramPath(program);
  if (path.err) return path.err;
  // Checked here, for both targets, with the name the program was asked
  // for, which on Windows is the path it starts.
  if (Error e = OutsideWindowsLimits(program, args)) return e;
  return RunOutcome(StartAndWait(path.value(), program, args, input, deadline), deadline);
}

}  // namespace qm::platform
