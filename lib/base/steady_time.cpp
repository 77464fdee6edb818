#include "lib/base/steady_time.h"

#include <thread>

namespace vx {
namespace {

// One thread makes the calls of the real clock, so that blocking code gets
// its deadlines without polling. It is never joined: it lives for the
// process, as joining it at exit would race with static destruction.
class CallThread {
 public:
  static CallThread& Get() {
    static auto* t = new CallThread();  // never destroyed, see above
    return *t;
  }

  int Add(SteadyClock::TimePoint when, std::function<void()> fn) {
    std::lock_guard lk(mu_);
    int id = next_id_++;
    auto it = queue_.emplace(when, Entry{id, std::move(fn)});
    ids_.emplace(id, it);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    cv_.notify_all();
    return id;
  }

  void Forget(int id) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lk(mu_);
    auto it = ids_.find(id);
    if (it == ids_.end()) return;
    dropped = std::move(it->second->second.fn);
    queue_.erase(it->second);
    ids_.erase(it);
  }

 private:
  struct Entry {
    int id;
    std::function<void()> fn;
  };
  using Queue = std::multimap<SteadyClock::TimePoint, Entry>;

  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = queue_.begin();
      // A copy: Forget may erase the entry, and its key, while this waits.
      const SteadyClock::TimePoint due = it->first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lk, due);
        continue;
      }
      std::function<void()> fn = std::move(it->second.fn);
      ids_.erase(it->second.id);
      queue_.erase(it);
      lk.unlock();
      fn();
      fn = nullptr;  // what it holds goes before the lock is taken again
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Queue queue_;
  std::map<int, Queue::iterator> ids_;
  int next_id_ = 1;
  bool started_ = false;
};

}  // namespace

int SteadyClock::CallAt(TimePoint when, std::function<void()> fn) const {
  if (manual_) return manual_->CallAt(when, std::move(fn));
  return CallThread::Get().Add(when, std::move(fn));
}

void SteadyClock::Forget(int id) const {
  if (id == 0) return;
  if (manual_) manual_->Forget(id);
  else CallThread::Get().Forget(id);
}

}  // namespace vx
