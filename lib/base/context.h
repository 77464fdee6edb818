// Cancellation and deadlines for synchronous code: a small Context passed
// explicitly where work can be cancelled (Ctrl-C, a parent giving up, a
// deadline). Cheap to copy; children are cancelled with their parent.
// Deadlines and waits run on the SteadyClock of the root context, so a test
// that roots its contexts on a ManualClock moves their time by hand.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "lib/base/error.h"
#include "lib/base/steady_time.h"

namespace vx {

inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using TimePoint = SteadyClock::TimePoint;
  using Duration = SteadyClock::Duration;

  // A context that is never cancelled on its own, on the given clock; its
  // children keep that clock.
  static Context Background(SteadyClock clock = SteadyClock());

  // A child that is cancelled when this one is, or by its own Cancel().
  Context WithCancel() const;
  // A child that is also cancelled at the deadline / after the timeout.
  Context WithDeadline(TimePoint deadline) const;
  Context WithTimeout(Duration timeout) const;

  void Cancel() const;
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once Done(); Ok before.
  Status Err() const;
  std::optional<TimePoint> Deadline() const;
  // The clock its deadlines and waits run on.
  SteadyClock Steady() const;

  // Blocks until Done() or the timeout passes; returns Done().
  bool WaitFor(Duration timeout) const;

  // Calls fn once when the context is done (at once if it already is).
  // Returns an id for RemoveCallback.
  int OnDone(std::function<void()> fn) const;
  void RemoveCallback(int id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vx
