// The parts of a run that both targets share.
#include "internal/platform/process_internal.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

TEST(QuoteWindowsArgTest, ArgumentsSurviveTheStandardParsing) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteWindowsArg(c.in), c.want) << c.in;
}

TEST(BoundedCaptureTest, KeepsHeadAndTail) {
  BoundedCapture small;
  small.Append("abc");
  small.Append("def");
  EXPECT_EQ(small.Take(), "abcdef");

  // 200 KiB written in uneven pieces: the first and the last 32 KiB stay.
  std::string all;
  for (int i = 0; all.size() < 200 * 1024; ++i) all += std::to_string(i) + ",";
  BoundedCapture big;
  for (size_t at = 0, step = 1; at < all.size(); at += step, step = step * 3 % 7919 + 1) {
    big.Append(std::string_view(all).substr(at, step));
  }
  EXPECT_EQ(big.Take(), all.substr(0, kStderrKeep) + all.substr(all.size() - kStderrKeep));
}

TEST(RunTimerTest, KillsOnceAndBoundsEveryWait) {
  Deadline never = Deadline::Never();
  RunTimer running(never);
  EXPECT_FALSE(running.KillDue());
  EXPECT_FALSE(running.Killed());
  EXPECT_FALSE(running.GraceOver());
  EXPECT_EQ(running.NextWait(), 200ms);  // a cancellation is seen this soon

  Deadline deadline = Deadline::After(60s);
  RunTimer timer(deadline);
  EXPECT_FALSE(timer.KillDue());
  deadline.Cancel();
  EXPECT_TRUE(timer.KillDue());
  EXPECT_FALSE(timer.KillDue()) << "the tree is killed once";
  EXPECT_TRUE(timer.Killed());
  EXPECT_FALSE(timer.GraceOver()) << "the streams get a grace after the kill";
  EXPECT_GT(timer.NextWait(), 0ms);
  EXPECT_LE(timer.NextWait(), 200ms);

  Deadline passed = Deadline::After(0s);
  RunTimer late(passed);
  EXPECT_EQ(late.NextWait(), 0ms) << "a deadline that passed unseen gives no wait";
}

TEST(RunOutcomeTest, OneRuleForEveryTarget) {
  enum Kind { kOutput, kPlainError, kExitFailure };
  struct Case {
    const char* name;
    Error failure;
    bool killed, drained;
    std::uint32_t code;
    Kind kind;
    std::string want;  // the output, or the error's message
  } cases[] = {
      {"ended well", Error(), false, true, 0, kOutput, "out"},
      {"waiting failed", Error::New("poll: broken"), true, false, 9, kPlainError, "poll: broken"},
      {"streams held open", Error(), true, false, 137, kPlainError,
       "the child's output streams stayed open after it was killed"},
      {"ended well, output held to the deadline", Error(), true, true, 0, kPlainError,
       "reading the child's output: context deadline exceeded"},
      {"killed", Error(), true, true, 137, kExitFailure, "exit status 137"},
      {"failed", Error(), false, true, 3, kExitFailure, "exit status 3"},
  };
  for (const Case& c : cases) {
    RunEnd end;
    end.failure = c.failure;
    end.killed = c.killed;
    end.drained = c.drained;
    end.exitCode = c.code;
    end.out = "out";
    end.err.Append("why");
    Result<std::string> r = RunOutcome(std::move(end), Deadline::After(0s));
    if (c.kind == kOutput) {
      ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
      EXPECT_EQ(r.value(), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(r.err) << c.name;
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    ASSERT_EQ(r.err.AsExit().has_value(), c.kind == kExitFailure) << c.name;
    if (c.kind == kExitFailure) {
      EXPECT_EQ(*r.err.AsExit()->stderrBytes, "why") << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::platform
