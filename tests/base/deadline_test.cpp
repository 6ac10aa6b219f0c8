/*
 * Checks that a Deadline reports expiry and cancellation through Done and Err, that the first
 * reason recorded stays after a later Cancel, and that copies taken from a ScopedDeadline are
 * cancelled when its scope ends.
 */
#include "internal/base/deadline.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm {
namespace {

TEST(Deadline, ExpiryAndCancellation) {
  Deadline d = Deadline::After(std::chrono::milliseconds(30));
  EXPECT_FALSE(d.Done());
  EXPECT_FALSE(d.Err());
  // Sleeping twice the 30 ms budget leaves slack for timer granularity, so Done is reliably true
  // here.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(d.Done());
  EXPECT_EQ(d.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(d.Err().IsDeadline());
  d.Cancel();  // releasing after expiry keeps the expiry
  EXPECT_EQ(d.Err().message(), "context deadline exceeded");

  Deadline c = Deadline::After(std::chrono::hours(1));
  c.Cancel();
  EXPECT_TRUE(c.Done());
  EXPECT_EQ(c.Err().message(), "context canceled");
  Error e = c.Err();
  // A cancelled deadline also answers IsDeadline, and wrapping it with %w carries that answer
  // through to the outer error.
  EXPECT_TRUE(Errorf("x: %w", {&e}).IsDeadline());
}

TEST(ScopedDeadline, ReleasedWhenItsScopeEnds) {
  Deadline running = Deadline::Never(), expired = Deadline::Never();
  {
    const ScopedDeadline d(std::chrono::hours(1));
    running = d;  // what a child process or a loop holds
    EXPECT_FALSE(running.Done());
  }
  EXPECT_TRUE(running.Done());
  EXPECT_EQ(running.Err().message(), "context canceled");
  {
    // A negative duration is already expired when constructed, so the copy reports an exceeded
    // deadline rather than a cancellation after the scope ends.
    const ScopedDeadline d(std::chrono::milliseconds(-1));
    expired = d;
  }
  EXPECT_EQ(expired.Err().message(), "context deadline exceeded");  // the expiry stays
}

}  // namespace
}  // namespace qm
