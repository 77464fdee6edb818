#include "cmd/cli/app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>

namespace vx::cli {
namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mu;
std::optional<vx::Context> g_ctx;

void OnSignal(int sig) {
  int saved = errno;
  // The next signal of this kind ends the process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  char c = static_cast<char>(sig);
  (void)!::write(g_pipe[1], &c, 1);
  errno = saved;
}

// One thread for the whole process turns signal bytes into cancellation;
// Context::Cancel is not safe inside a signal handler.
void StartWatcher() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    std::thread([] {
      char c;
      while (true) {
        ssize_t n = ::read(g_pipe[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lk(g_mu);
        if (g_ctx) g_ctx->Cancel();
      }
    }).detach();
  });
}

void Install(void (*handler)(int)) {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

SignalCancel::SignalCancel(vx::Context ctx) {
  StartWatcher();
  {
    std::lock_guard lk(g_mu);
    g_ctx = std::move(ctx);
  }
  if (g_pipe[1] >= 0) Install(OnSignal);
}

SignalCancel::~SignalCancel() {
  Install(SIG_DFL);
  std::lock_guard lk(g_mu);
  g_ctx.reset();
}

}  // namespace vx::cli
