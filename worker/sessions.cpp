#include "worker/sessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <fmt/format.h>

#include "lib/base/async.h"
#include "pesk/pesklog/log.h"
#include "worker/on_done.h"

namespace vx::worker {

namespace asio = boost::asio;

namespace {

// A session: registered while it lives.
class TrackedStream : public p2p::Stream {
 public:
  TrackedStream(std::shared_ptr<Sessions> sessions, std::shared_ptr<p2p::Stream> inner)
      : sessions_(std::move(sessions)), inner_(std::move(inner)) {
    sessions_->Started(this, [w = std::weak_ptr<p2p::Stream>(inner_)] {
      if (auto s = w.lock()) s->Reset();
    });
  }
  ~TrackedStream() override { sessions_->Ended(this); }

  asio::awaitable<Result<size_t>> ReadSome(asio::mutable_buffer buf) override { return inner_->ReadSome(buf); }
  asio::awaitable<Status> Write(asio::const_buffer buf) override { return inner_->Write(buf); }
  asio::awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Close() override { inner_->Close(); }
  void Reset() override { inner_->Reset(); }
  std::string Protocol() const override { return inner_->Protocol(); }
  p2p::PeerId RemotePeer() const override { return inner_->RemotePeer(); }

 private:
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<p2p::Stream> inner_;
};

class TrackedListener : public p2p::StreamListener {
 public:
  TrackedListener(std::shared_ptr<Sessions> sessions, std::shared_ptr<p2p::StreamListener> inner)
      : sessions_(std::move(sessions)), inner_(std::move(inner)) {}
  asio::awaitable<Result<std::shared_ptr<p2p::Stream>>> Accept() override {
    auto s = co_await inner_->Accept();
    if (!s) co_return Fail(s.error());
    co_return std::shared_ptr<p2p::Stream>(std::make_shared<TrackedStream>(sessions_, std::move(*s)));
  }
  void Close() override { inner_->Close(); }

 private:
  std::shared_ptr<Sessions> sessions_;
  std::shared_ptr<p2p::StreamListener> inner_;
};

std::string FormatSeconds(Clock::Duration d) { return fmt::format("{:g}s", std::chrono::duration<double>(d).count()); }

}  // namespace

std::shared_ptr<p2p::StreamListener> Sessions::Track(std::shared_ptr<p2p::StreamListener> listener) {
  if (!accepting_) listener->Close();
  listeners_.push_back(listener);
  return std::make_shared<TrackedListener>(shared_from_this(), std::move(listener));
}

void Sessions::StopAccepting() {
  accepting_ = false;
  for (auto& w : listeners_)
    if (auto l = w.lock()) l->Close();
  listeners_.clear();
}

void Sessions::CutAll() {
  // Cutting may end sessions (and so change the map) at once.
  std::vector<std::function<void()>> running;
  for (auto& [key, cut] : cuts_) running.push_back(cut);
  for (auto& cut : running) cut();
}

void Sessions::Ended(const void* key) {
  cuts_.erase(key);
  if (cuts_.empty() && on_idle_) on_idle_();
}

asio::awaitable<DrainResult> Drain(Sessions& sessions, Clock::Duration timeout, Context hard, SteadyClock clock) {
  auto ex = co_await asio::this_coro::executor;
  sessions.StopAccepting();
  const size_t running = sessions.Active();
  if (running > 0)
    pesk::Infof("waiting up to %s for %d running sessions to finish (a second signal closes them at once)",
                FormatSeconds(timeout), running);
  if (running > 0 && timeout > Clock::Duration::zero() && !hard.Done()) {
    // Shared with the wait below, which may resume after this frame is gone.
    struct Wake {
      Wake(const asio::any_io_executor& ex, SteadyClock clock) : signal(ex), limit(ex, clock) {}
      AsyncSignal signal;
      SteadyTimer limit;
    };
    auto wake = std::make_shared<Wake>(ex, clock);
    sessions.OnIdle([wake] { wake->signal.Fire(); });
    asio::co_spawn(
        ex,
        [wake, d = std::chrono::duration_cast<SteadyClock::Duration>(timeout)]() -> asio::awaitable<void> {
          if (co_await wake->limit.WaitFor(d)) wake->signal.Fire();
        },
        asio::detached);
    {
      OnDoneOn at_once(ex, hard, [wake] { wake->signal.Fire(); });
      co_await wake->signal.Wait();
    }
    wake->limit.Cancel();
    sessions.OnIdle(nullptr);
  }
  DrainResult out;
  out.cut = sessions.Active();
  out.drained = running - out.cut;
  sessions.CutAll();
  pesk::Infof("sessions at stop: %d drained, %d cut", out.drained, out.cut);
  co_return out;
}

}  // namespace vx::worker
