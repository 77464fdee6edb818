// The process-wide logger: the console logger by default, replaceable under
// a readers-writer lock; writers that emit each line with one write call.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "pesk/ansi/ansi.h"
#include "pesk/pesklog/buffer_pool.h"
#include "pesk/pesklog/console_encoder.h"
#include "pesk/pesklog/journal.h"
#include "pesk/pesklog/log.h"
#include "pesk/pesklog/stack_trace.h"

namespace vx::pesk {
namespace {

class FdLineWriter : public Writer {
 public:
  explicit FdLineWriter(int fd) : fd_(fd), journal_(IsJournalStream(fd, std::getenv("JOURNAL_STREAM"))) {}
  void WriteLine(Level level, std::string_view line) override {
    if (!journal_) return Write(line);
    // journald files each line on its own: a message of several lines
    // carries the priority on every one.
    const std::string_view prefix = JournalPriorityPrefix(level);
    std::string prefixed(prefix);
    for (size_t start = 0; start < line.size();) {
      size_t nl = line.find('\n', start);
      size_t end = nl == std::string_view::npos ? line.size() : nl + 1;
      prefixed += line.substr(start, end - start);
      start = end;
      if (start < line.size()) prefixed += prefix;
    }
    Write(prefixed);
  }
  void Write(std::string_view line) override {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // logging never fails a command
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  bool journal_;
};

class ConsoleLogger : public Logger {
 public:
  ConsoleLogger(std::atomic<int32_t>* level, ConsoleOptions o) : level_(level), opts_(std::move(o)) {
    if (!opts_.writer) opts_.writer = FdWriter(STDERR_FILENO);
  }
  void Write(const Entry& e) override {
    if (static_cast<int32_t>(e.level) < level_->load(std::memory_order_relaxed)) return;
    PooledBuffer line;
    EncodeConsoleLine(*line, e, opts_.no_color && *opts_.no_color ? true : false);
    opts_.writer->WriteLine(e.level, *line);
  }

 private:
  std::atomic<int32_t>* level_;
  ConsoleOptions opts_;
};

struct Global {
  std::shared_mutex mu;
  std::shared_ptr<Logger> logger;
};

Global& TheGlobal() {
  static Global* g = [] {
    auto* g = new Global();  // never destroyed: logging may happen during exit
    g->logger = New(&SharedLevel(), {WithWriter(FdWriter(STDERR_FILENO)), WithNoColor(NoColor())});
    return g;
  }();
  return *g;
}

}  // namespace

std::shared_ptr<Writer> FdWriter(int fd) { return std::make_shared<FdLineWriter>(fd); }

ConsoleOption WithWriter(std::shared_ptr<Writer> w) {
  return [w = std::move(w)](ConsoleOptions& o) { o.writer = w; };
}
ConsoleOption WithNoColor(const bool* no_color) {
  return [no_color](ConsoleOptions& o) { o.no_color = no_color; };
}

std::shared_ptr<Logger> New(std::atomic<int32_t>* level, const std::vector<ConsoleOption>& opts) {
  ConsoleOptions o;
  for (const auto& f : opts) f(o);
  return std::make_shared<ConsoleLogger>(level, std::move(o));
}

const bool* NoColor() {
  static const bool no_color = ansi::NoColorFromEnvironment();
  return &no_color;
}

std::function<void()> ReplaceGlobals(std::shared_ptr<Logger> l) {
  Global& g = TheGlobal();
  std::unique_lock lk(g.mu);
  auto prev = g.logger;
  g.logger = std::move(l);
  return [prev] {
    Global& g = TheGlobal();
    std::unique_lock lk(g.mu);
    g.logger = prev;
  };
}

std::shared_ptr<Logger> G() {
  Global& g = TheGlobal();
  std::shared_lock lk(g.mu);
  return g.logger;
}

void WriteEntry(Entry e) {
  auto l = G();
  if (l) l->Write(e);
}

namespace detail {
[[gnu::noinline]] void Emit(Level l, std::string_view logger, std::string msg, std::vector<Field> f,
                            const std::source_location& where) {
  NoteCaller(__builtin_return_address(0));
  Entry e{l, logger, std::move(msg), std::move(f)};
  e.file = where.file_name();
  e.line = static_cast<int>(where.line());
  WriteEntry(std::move(e));
}
}  // namespace detail

void LogArgs(Level l, std::string_view logger, const std::vector<Arg>& args, std::source_location where) {
  if (Enabled(l)) detail::Emit(l, logger, Sprint(args), {}, where);
}

void LogFormat(Level l, std::string_view logger, std::string_view format, const std::vector<Arg>& args,
               std::source_location where) {
  if (!Enabled(l)) return;
  detail::Emit(l, logger, args.empty() ? std::string(format) : Sprintf(format, args), {}, where);
}

}  // namespace vx::pesk
