#include "lib/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace vx {

struct Context::State {
  explicit State(SteadyClock c) : clock(c) {}
  ~State();

  const SteadyClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool deadline_hit = false;
  std::optional<TimePoint> deadline;
  int deadline_call = 0;  // on clock, for this context's own deadline
  std::map<int, std::function<void()>> callbacks;
  int next_id = 1;
  std::shared_ptr<State> parent;
  int parent_cb = 0;

  void Finish(bool by_deadline) {
    std::map<int, std::function<void()>> cbs;
    int call = 0;
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      deadline_hit = by_deadline;
      cbs.swap(callbacks);
      std::swap(call, deadline_call);
    }
    cv.notify_all();
    clock.Forget(call);  // a deadline that can no longer matter
    for (auto& [id, fn] : cbs) fn();
  }
  int Add(std::function<void()> fn) {
    {
      std::lock_guard lk(mu);
      if (!done) {
        int id = next_id++;
        callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }
  // Callbacks are destroyed outside the lock: one may hold the last
  // reference to a child, whose destruction takes this lock.
  void Remove(int id) {
    std::function<void()> dropped;
    std::lock_guard lk(mu);
    if (auto it = callbacks.find(id); it != callbacks.end()) {
      dropped = std::move(it->second);
      callbacks.erase(it);
    }
  }
};

// A child that goes away takes its entries off its parent and the clock, so
// a long-lived context handing out a child per call does not grow.
Context::State::~State() {
  clock.Forget(deadline_call);
  if (parent && parent_cb) parent->Remove(parent_cb);
}

Context Context::Background(SteadyClock clock) { return Context(std::make_shared<State>(clock)); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>(state_->clock);
  {
    std::lock_guard lk(state_->mu);
    child->deadline = state_->deadline;
  }
  child->parent = state_;
  std::weak_ptr<State> weak = child;
  int cb = state_->Add([weak] {
    if (auto c = weak.lock()) {
      bool by_deadline = c->parent && [&] {
        std::lock_guard lk(c->parent->mu);
        return c->parent->deadline_hit;
      }();
      c->Finish(by_deadline);
    }
  });
  {
    std::lock_guard lk(child->mu);
    child->parent_cb = cb;
  }
  return Context(child);
}

Context Context::WithDeadline(TimePoint deadline) const {
  Context c = WithCancel();
  State& s = *c.state_;
  {
    std::lock_guard lk(s.mu);
    // An earlier deadline of the parent ends this child through the parent.
    if (s.deadline && *s.deadline <= deadline) return c;
    s.deadline = deadline;
    if (s.done) return c;
  }
  std::weak_ptr<State> weak = c.state_;
  int call = s.clock.CallAt(deadline, [weak] {
    if (auto st = weak.lock()) st->Finish(true);
  });
  bool finished = false;
  {
    std::lock_guard lk(s.mu);
    if (s.done) finished = true;
    else s.deadline_call = call;
  }
  if (finished) s.clock.Forget(call);
  return c;
}

Context Context::WithTimeout(Duration timeout) const { return WithDeadline(state_->clock.After(timeout)); }

void Context::Cancel() const { state_->Finish(false); }

bool Context::Done() const {
  std::lock_guard lk(state_->mu);
  return state_->done;
}

Status Context::Err() const {
  std::lock_guard lk(state_->mu);
  if (!state_->done) return Ok();
  return Fail(state_->deadline_hit ? ErrDeadlineExceeded : ErrCanceled);
}

std::optional<Context::TimePoint> Context::Deadline() const {
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

SteadyClock Context::Steady() const { return state_->clock; }

bool Context::WaitFor(Duration timeout) const {
  State& s = *state_;
  const TimePoint until = s.clock.After(timeout);
  if (!s.clock.manual()) {
    std::unique_lock lk(s.mu);
    return s.cv.wait_until(lk, until, [&] { return s.done; });
  }
  // Virtual time: the clock wakes this wait when it reaches `until`.
  auto woken = std::make_shared<bool>(false);  // guarded by s.mu
  std::weak_ptr<State> weak = state_;
  int call = s.clock.CallAt(until, [weak, woken] {
    if (auto st = weak.lock()) {
      {
        std::lock_guard lk(st->mu);
        *woken = true;
      }
      st->cv.notify_all();
    }
  });
  bool done = false;
  {
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return s.done || *woken; });
    done = s.done;
  }
  s.clock.Forget(call);
  return done;
}

int Context::OnDone(std::function<void()> fn) const { return state_->Add(std::move(fn)); }

void Context::RemoveCallback(int id) const { state_->Remove(id); }

}  // namespace vx
