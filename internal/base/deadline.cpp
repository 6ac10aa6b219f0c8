#include "internal/base/deadline.h"

namespace qm {

Deadline::Deadline(Clock::time_point when) : state_(std::make_shared<State>()) { state_->when = when; }

Deadline Deadline::After(Clock::duration d) { return Deadline(Clock::now() + d); }

Deadline Deadline::At(Clock::time_point when) { return Deadline(when); }

Deadline Deadline::Never() { return Deadline(Clock::time_point::max()); }

bool Deadline::Done() const { return state_->cancelled.load() || Clock::now() >= state_->when; }

Error Deadline::Err() const {
  // Whichever came first decides: Cancel only marks a deadline that had
  // not expired yet.
  if (state_->cancelled.load()) return Error::OfKind(ErrorKind::Canceled, "context canceled");
  if (Clock::now() >= state_->when) {
    return Error::OfKind(ErrorKind::DeadlineExceeded, "context deadline exceeded");
  }
  return Error();
}

void Deadline::Cancel() const {
  if (Clock::now() < state_->when) state_->cancelled.store(true);
}

Deadline::Clock::duration Deadline::Remaining() const {
  if (state_->cancelled.load()) return Clock::duration::zero();
  auto now = Clock::now();
  if (now >= state_->when) return Clock::duration::zero();
  return state_->when - now;
}

}  // namespace qm
