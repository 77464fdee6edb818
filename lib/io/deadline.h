// A time limit on whatever is in flight: when it passes, the expiry action
// runs (it closes a socket, resets a stream, cancels a lookup) and the
// operation waiting on it fails; the caller then sees Expired().
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "lib/base/steady_clock.h"

namespace vx::io {

class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, SteadyClock::Duration d, std::function<void()> on_expiry = {},
           SteadyClock clock = {});
  // Disarms it: an expiry already queued does nothing, so the action never
  // touches an object that has moved on.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Replaces the action (empty: none) as the operation moves to its next step.
  void OnExpiry(std::function<void()> f);
  bool Expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vx::io
