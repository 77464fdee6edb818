// The production logger: one JSON object per line, sampled.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/base/clock.h"
#include "pesk/pesklog/buffer_pool.h"
#include "pesk/pesklog/gofloat.h"
#include "pesk/pesklog/log.h"
#include "pesk/pesklog/stack_trace.h"
#include "pesk/pesklog/utf8.h"

namespace vx::pesk {
namespace {

void AppendJSONString(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0, sz = 0; i < s.size(); i += sz) {
    char32_t r = utf8::Decode(s, i, &sz);
    if (r == utf8::kInvalid && sz == 1) {
      out += "\\ufffd";
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (r < 0x20) {
          out += "\\u00";
          out += hex[r >> 4];
          out += hex[r & 0xF];
        } else {
          out.append(s.substr(i, sz));
        }
    }
  }
  out += '"';
}

void AppendJSONFloat(std::string& out, double v) {
  if (std::isnan(v)) out += "\"NaN\"";
  else if (std::isinf(v)) out += v > 0 ? "\"+Inf\"" : "\"-Inf\"";
  else out += FormatFloat(v, 'f', -1);
}

std::string Base64(const std::vector<uint8_t>& d) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < d.size(); i += 3) {
    uint32_t n = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += tbl[(n >> 6) & 63];
    out += tbl[n & 63];
  }
  if (i + 1 == d.size()) {
    uint32_t n = d[i] << 16;
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == d.size()) {
    uint32_t n = (d[i] << 16) | (d[i + 1] << 8);
    out += tbl[n >> 18];
    out += tbl[(n >> 12) & 63];
    out += tbl[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

void AppendJSONValue(std::string& out, const Arg& a) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, x);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendJSONFloat(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Arg::Duration>) {
          AppendJSONFloat(out, static_cast<double>(x.count()) / 1e9);
        } else if constexpr (std::is_same_v<T, Arg::Time>) {
          auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(x.time_since_epoch()).count();
          AppendJSONFloat(out, static_cast<double>(ns) / 1e9);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          AppendJSONString(out, Base64(x.data));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgList>>) {
          out += '[';
          for (size_t i = 0; x && i < x->size(); ++i) {
            if (i) out += ',';
            AppendJSONValue(out, (*x)[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ArgObject>>) {
          out += '{';
          for (size_t i = 0; x && i < x->size(); ++i) {
            if (i) out += ',';
            AppendJSONString(out, (*x)[i].first);
            out += ':';
            AppendJSONValue(out, (*x)[i].second);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, vx::Error>) {
          AppendJSONString(out, x.Text());
        } else if constexpr (std::is_same_v<T, Redacted>) {
          AppendJSONString(out, "[redacted]");
        }
      },
      a.value());
}

// "dir/file.cpp:42": the file's last directory and name.
std::string ShortCaller(const char* file, int line) {
  if (!file) return "undefined";
  std::string_view f(file);
  size_t last = f.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = f.rfind('/', last - 1);
    if (prev != std::string_view::npos) f = f.substr(prev + 1);
  }
  return std::string(f) + ":" + std::to_string(line);
}

// Per second and per level and message: the first 100 entries, then every
// 100th. Counters live in a fixed table indexed by a hash of the message, so
// memory stays bounded whatever the messages are.
class Sampler {
 public:
  static constexpr uint64_t kFirst = 100;
  static constexpr uint64_t kThereafter = 100;
  static constexpr size_t kSlots = 4096;
  static constexpr int kLevels = 7;

  bool Allow(Level l, std::string_view msg, std::chrono::system_clock::time_point now) {
    int li = static_cast<int>(l) - static_cast<int>(Level::Debug);
    if (li < 0 || li >= kLevels) return true;
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : msg) h = (h ^ c) * 16777619u;
    auto& c = counters_[li][h % kSlots];
    int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::lock_guard lk(mu_);
    if (t >= c.reset_at) {
      c.count = 1;
      c.reset_at = t + 1000000000LL;
      return true;
    }
    uint64_t n = ++c.count;
    return n <= kFirst || (n - kFirst) % kThereafter == 0;
  }

 private:
  struct Counter {
    uint64_t count = 0;
    int64_t reset_at = 0;
  };
  std::mutex mu_;
  std::array<std::array<Counter, kSlots>, kLevels> counters_{};
};

// The largest error entry the stack trace may grow to.
constexpr size_t kMaxEntryBytes = 8 * 1024 - 1;

class JSONLogger : public Logger {
 public:
  JSONLogger(std::atomic<int32_t>* level, ProductionOptions o) : level_(level), opts_(std::move(o)) {
    if (!opts_.writer) opts_.writer = FdWriter(STDERR_FILENO);
    if (!opts_.clock) opts_.clock = &SystemClock();
  }

  void Write(const Entry& e) override {
    if (static_cast<int32_t>(e.level) < level_->load(std::memory_order_relaxed)) return;
    auto now = opts_.clock->Now();
    if (!sampler_.Allow(e.level, e.message, now)) return;
    PooledBuffer line;
    std::string& out = *line;
    out += "{\"level\":";
    AppendJSONString(out, LevelName(e.level));
    out += ",\"ts\":";
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    AppendJSONFloat(out, static_cast<double>(ns) / 1e9);
    out += ",\"caller\":";
    AppendJSONString(out, ShortCaller(e.file, e.line));
    out += ",\"msg\":";
    AppendJSONString(out, e.message);
    for (const Field& f : e.fields) {
      out += ',';
      AppendJSONString(out, f.key);
      out += ':';
      AppendJSONValue(out, f.value);
    }
    if (e.level >= Level::Error) {
      // Container runtimes split lines of 16 KiB; an entry stays well
      // below that, whatever the depth of the stack.
      constexpr std::string_view kKey = ",\"stacktrace\":\"\"}\n";
      const size_t used = out.size() + kKey.size();
      out += ",\"stacktrace\":";
      AppendJSONString(out, StackTrace(used < kMaxEntryBytes ? kMaxEntryBytes - used : 0));
    }
    out += "}\n";
    opts_.writer->WriteLine(e.level, out);
  }

 private:
  std::atomic<int32_t>* level_;
  ProductionOptions opts_;
  Sampler sampler_;
};

}  // namespace

Result<std::shared_ptr<Logger>> NewProduction(std::atomic<int32_t>* level, ProductionOptions opts) {
  if (!level) return Fail("building production logger: no level");
  return std::shared_ptr<Logger>(std::make_shared<JSONLogger>(level, std::move(opts)));
}

}  // namespace vx::pesk
