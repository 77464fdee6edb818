// Cancellation and deadlines for synchronous code: a small Context passed
// explicitly where work can be cancelled (Ctrl-C, a parent giving up, a
// deadline). Cheap to copy; children are cancelled with their parent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lib/base/error.h"

namespace vx {

inline const Sentinel ErrCanceled{"context canceled"};
inline const Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled on its own.
  static Context Background();

  // A child that is cancelled when this one is, or by its own Cancel().
  Context WithCancel() const;
  // A child that is also cancelled at the deadline / after the timeout.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  void Cancel() const;
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once Done(); Ok before.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until Done() or the timeout passes; returns Done().
  bool WaitFor(Clock::duration timeout) const;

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
