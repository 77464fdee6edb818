#include "stackdeploy/console/spinner/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "stackdeploy/console/console.h"
#include "lib/base/text.h"

namespace vx::stackdeploy::spinner {

namespace {

constexpr const char* kFrames[4] = {"\u02D9", "\u00B7", ".", " "};
constexpr auto kTick = std::chrono::nanoseconds(142857142);

struct Indicator {
  std::mutex mu;
  std::vector<std::string> stack;
  int frame = 0;
  std::chrono::system_clock::time_point start{};
  bool timer = false;
  bool paused = false;
  std::string last;
  Clock* clock = &SystemClock();
  bool ticker_started = false;

  // Called with mu held.
  void Update() {
    if (!console::IsConsole()) return;
    console::ClearLines(console::CountLines(last));
    last.clear();
    if (paused || stack.empty()) return;
    last = Line(frame, stack.back(), timer, clock->Now() - start);
    console::Write(last);
  }

  // The ticker runs for the rest of the process once the indicator is
  // first used; on no console it has nothing to draw and does not start.
  void EnsureTicker() {
    if (ticker_started || !console::IsConsole()) return;
    ticker_started = true;
    std::thread([this] {
      for (;;) {
        {
          std::lock_guard lk(mu);
          if (!paused && !stack.empty()) {
            Update();
            frame = (frame + 1) % 4;
          }
        }
        std::this_thread::sleep_for(kTick);
      }
    }).detach();
  }
};

Indicator& State() {
  static Indicator* ind = new Indicator;  // lives as long as its ticker
  return *ind;
}

}  // namespace

std::string Elapsed(Clock::Duration d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 0) secs = 0;
  long h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

std::string Line(int frame, const std::string& status, bool timer, Clock::Duration elapsed) {
  std::string anim = console::Cyan(kFrames[frame % 4]) + console::Cyan(kFrames[(frame + 3) % 4]) +
                     console::Cyan(kFrames[(frame + 5) % 4]);
  std::string s(Trim(status));
  if (timer) return anim + " " + Elapsed(elapsed) + " " + s;
  return s + " " + anim;
}

void Push(const std::string& status) {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.EnsureTicker();
  st.stack.push_back(status);
  st.Update();
}

void Pop() {
  auto& st = State();
  std::lock_guard lk(st.mu);
  if (!st.stack.empty()) st.stack.pop_back();
  st.Update();
}

void Pause() {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.paused = true;
  if (console::IsConsole()) st.Update();
}

void Resume() {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.paused = false;
  if (console::IsConsole()) st.Update();
}

void StartTimer(const std::string& status) {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.EnsureTicker();
  st.start = st.clock->Now();
  st.timer = true;
  st.stack.push_back(status);
  st.Update();
}

void StopTimer() {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.timer = false;
  if (!st.stack.empty()) st.stack.pop_back();
  st.Update();
}

void SetClockForTest(Clock* c) {
  auto& st = State();
  std::lock_guard lk(st.mu);
  st.clock = c ? c : &SystemClock();
}

}  // namespace vx::stackdeploy::spinner
