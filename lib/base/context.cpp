#include "lib/base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool deadline_hit = false;
  std::optional<Clock::time_point> deadline;
  std::map<int, std::function<void()>> callbacks;
  int next_id = 1;
  std::shared_ptr<State> parent;
  int parent_cb = 0;

  void Finish(bool by_deadline) {
    std::map<int, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      deadline_hit = by_deadline;
      cbs.swap(callbacks);
    }
    cv.notify_all();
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
};

namespace {

// One background thread fires deadlines, so a context with a deadline is
// cancelled even when nobody polls it.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static auto* t = new DeadlineTimer();  // lives for the process
    return *t;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    std::lock_guard lk(mu_);
    queue_.emplace(when, std::move(s));
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = queue_.begin();
      if (Context::Clock::now() < it->first) {
        cv_.wait_until(lk, it->first);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      lk.unlock();
      if (s) s->Finish(true);
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool started_ = false;
};

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lk(state_->mu);
    child->deadline = state_->deadline;
  }
  child->parent = state_;
  std::weak_ptr<State> weak = child;
  child->parent_cb = state_->Add([weak] {
    if (auto c = weak.lock()) {
      bool by_deadline = c->parent && [&] {
        std::lock_guard lk(c->parent->mu);
        return c->parent->deadline_hit;
      }();
      c->Finish(by_deadline);
    }
  });
  return Context(child);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = WithCancel();
  {
    std::lock_guard lk(c.state_->mu);
    if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  }
  DeadlineTimer::Get().Add(deadline, c.state_);
  return c;
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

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

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, timeout, [&] { return state_->done; });
}

int Context::OnDone(std::function<void()> fn) const { return state_->Add(std::move(fn)); }

void Context::RemoveCallback(int id) const {
  std::lock_guard lk(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace vx
