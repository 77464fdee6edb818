// Closes whatever is in flight when the deadline passes.
#pragma once

#include <utility>  // before Asio

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace vx::p2p {

class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, std::chrono::milliseconds d)
      : timer_(std::make_shared<boost::asio::steady_timer>(ex, d)),
        abort_(std::make_shared<std::function<void()>>()),
        expired_(std::make_shared<bool>(false)) {
    timer_->async_wait([abort = abort_, expired = expired_](boost::system::error_code ec) {
      if (ec) return;
      *expired = true;
      if (*abort) (*abort)();
    });
  }
  ~Deadline() { timer_->cancel(); }
  void OnExpiry(std::function<void()> f) { *abort_ = std::move(f); }
  bool expired() const { return *expired_; }

 private:
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::shared_ptr<std::function<void()>> abort_;
  std::shared_ptr<bool> expired_;
};

}  // namespace vx::p2p
