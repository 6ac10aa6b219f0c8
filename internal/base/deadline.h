// A cancellable time limit, created by a caller and handed to child
// processes and long loops.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "internal/base/error.h"

namespace qm {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline that expires `d` from now.
  static Deadline After(Clock::duration d);
  // A deadline that expires at `when`.
  static Deadline At(Clock::time_point when);
  // A deadline that never expires on its own (it can still be cancelled).
  static Deadline Never();

  // True once the time limit has passed or Cancel was called.
  bool Done() const;
  // "context deadline exceeded", "context canceled", or no error.
  Error Err() const;
  // Ends the deadline at once; safe from any thread. Releasing a deadline
  // when its work is over is the same call.
  void Cancel() const;

  // Time left; zero once done. Never() reports a very long time.
  Clock::duration Remaining() const;
  Clock::time_point When() const { return state_->when; }

 private:
  struct State {
    Clock::time_point when;
    std::atomic<bool> cancelled{false};
  };
  explicit Deadline(Clock::time_point when);
  std::shared_ptr<State> state_;
};

// A deadline that belongs to one scope and is released (cancelled) when
// the scope ends, on every path. What runs under it takes it as a
// Deadline.
class ScopedDeadline : public Deadline {
 public:
  explicit ScopedDeadline(Clock::duration d) : Deadline(After(d)) {}
  ~ScopedDeadline() { Cancel(); }
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;
};

}  // namespace qm
