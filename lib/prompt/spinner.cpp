// The terminal spinner: braille frames every 100 ms on standard error, drawn
// only when standard error is a terminal.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/prompt/prompt.h"

namespace vx::prompt {
namespace {

constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

void WriteErr(const std::string& s) {
  std::string_view v(s);
  while (!v.empty()) {
    ssize_t n = ::write(STDERR_FILENO, v.data(), v.size());
    if (n <= 0) return;
    v.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

struct Spinner::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::string suffix;
  SpinnerStyle style;
  bool running = false;
  std::thread thread;
};

Spinner::Spinner(std::string suffix, SpinnerStyle style) : impl_(new Impl) {
  impl_->suffix = std::move(suffix);
  impl_->style = std::move(style);
}

Spinner::~Spinner() {
  Stop();
  delete impl_;
}

void Spinner::Start() {
  std::lock_guard lk(impl_->mu);
  if (impl_->running || !::isatty(STDERR_FILENO)) return;
  impl_->running = true;
  impl_->thread = std::thread([this] {
    std::unique_lock lk(impl_->mu);
    for (size_t i = 0; impl_->running; ++i) {
      const SpinnerStyle& st = impl_->style;
      std::string frame = kFrames[i % std::size(kFrames)];
      if (!st.frame_colour.empty()) frame = st.frame_colour + frame + "\x1b[0m";
      WriteErr("\r" + frame + (st.separator ? " " : "") + impl_->suffix + "\x1b[K");
      impl_->cv.wait_for(lk, std::chrono::milliseconds(100), [this] { return !impl_->running; });
    }
    WriteErr("\r\x1b[K");
  });
}

void Spinner::Stop() {
  std::thread t;
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->running) return;
    impl_->running = false;
    t = std::move(impl_->thread);
  }
  impl_->cv.notify_all();
  if (t.joinable()) t.join();
}

void Spinner::SetSuffix(std::string suffix) {
  std::lock_guard lk(impl_->mu);
  impl_->suffix = std::move(suffix);
}

}  // namespace vx::prompt
