#include "lib/aws/logs_reader.h"

#include <cctype>
#include <charconv>
#include <map>

namespace vx::aws::logs {

namespace {

Result<std::chrono::milliseconds> ParseDuration(std::string_view s) {
  if (s.empty()) return Fail("empty duration");
  double total_ms = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (start == i) return Fail("expected a number");
    double n = 0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, n);
    if (ec != std::errc() || p != s.data() + i) return Fail("bad number");
    size_t u = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string_view unit = s.substr(u, i - u);
    double scale;
    if (unit == "ms") scale = 1;
    else if (unit == "s") scale = 1000;
    else if (unit == "m") scale = 60e3;
    else if (unit == "h") scale = 3600e3;
    else if (unit == "d") scale = 86400e3;
    else if (unit == "w") scale = 7 * 86400e3;
    else return Fail("unknown unit \"" + std::string(unit) + "\"");
    total_ms += n * scale;
  }
  if (total_ms > 1e15) return Fail("duration too long");
  return std::chrono::milliseconds(static_cast<int64_t>(total_ms));
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The group, streams and pattern a reader asks for; the caller sets the times.
FilterLogEventsInput FilterFor(const ReaderOptions& o) {
  FilterLogEventsInput in;
  in.logGroupName = o.LogGroupName;
  in.logStreamNames = o.LogStreamNames;
  in.filterPattern = o.FilterPattern;
  return in;
}

}  // namespace

Result<TimePoint> ParseTime(std::string_view text, TimePoint now) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  auto bad = [&] {
    return Fail("invalid time \"" + std::string(text) +
                "\": use now, a duration before now such as -5m or -1h30m, or a time such as 2024-05-01T10:00:00Z");
  };
  if (s.empty()) return bad();
  if (s == "now") return now;
  if (AllDigits(s) && s.size() <= 16) {
    int64_t n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n > 100000000000LL ? FromUnixMillis(n) : FromUnixMillis(n * 1000);
  }
  if (s.size() >= 10 && std::isdigit(static_cast<unsigned char>(s[0])) && s[4] == '-') {
    auto t = ParseIsoTime(s);
    if (!t) return bad();
    return *t;
  }
  std::string_view d = s;
  if (d.front() == '-') d.remove_prefix(1);
  auto dur = ParseDuration(d);
  if (!dur) return bad();
  return now - std::chrono::duration_cast<TimePoint::duration>(*dur);
}

std::string FormatEvent(const FilteredLogEvent& e, EventStyle style) {
  std::string msg = e.message;
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  if (!style.pretty) return msg + "\n";
  std::string ts = FormatIsoTime(FromUnixMillis(e.timestamp), true);
  if (style.color) return "[\x1b[90m" + ts + "\x1b[0m] (\x1b[36m" + e.logStreamName + "\x1b[0m) " + msg + "\n";
  return "[" + ts + "] (" + e.logStreamName + ") " + msg + "\n";
}

Status Reader::Get(const Context& ctx, TimePoint start, TimePoint end) {
  FilterLogEventsInput in = FilterFor(opts_);
  in.startTime = ToUnixMillis(start);
  in.endTime = ToUnixMillis(end);
  for (;;) {
    auto page = client_.FilterLogEvents(ctx, in);
    if (!page) return Fail(page.error());
    for (const auto& e : page->events) out_ << FormatEvent(e, {.pretty = opts_.Pretty, .color = opts_.Color});
    out_.flush();
    if (page->nextToken.empty() || page->nextToken == in.nextToken) return Ok();
    in.nextToken = page->nextToken;
  }
}

Status Reader::Watch(const Context& ctx) {
  const int64_t lookback = opts_.Lookback.count();
  int64_t newest = ToUnixMillis(clock_->Now());
  int64_t floor = newest;               // never show events from before the watch began
  std::map<std::string, int64_t> seen;  // event ID -> timestamp, within the window
  while (!ctx.Done()) {
    FilterLogEventsInput in = FilterFor(opts_);
    in.startTime = std::max(floor, newest - lookback);
    for (;;) {
      auto page = client_.FilterLogEvents(ctx, in);
      if (!page) {
        if (ctx.Done()) return Ok();
        return Fail(page.error());
      }
      for (const auto& e : page->events) {
        if (e.timestamp < in.startTime) continue;
        std::string id =
            e.eventId.empty() ? e.logStreamName + "/" + std::to_string(e.timestamp) + "/" + e.message : e.eventId;
        if (!seen.emplace(id, e.timestamp).second) continue;
        out_ << FormatEvent(e, {.pretty = opts_.Pretty, .color = opts_.Color});
        newest = std::max(newest, e.timestamp);
      }
      out_.flush();
      if (page->nextToken.empty() || page->nextToken == in.nextToken) break;
      in.nextToken = page->nextToken;
    }
    // Forget what the next query cannot return again.
    int64_t next_start = std::max(floor, newest - lookback);
    for (auto it = seen.begin(); it != seen.end();) it = it->second < next_start ? seen.erase(it) : std::next(it);
    if (!clock_->Sleep(ctx, opts_.PollInterval)) return Ok();
  }
  return Ok();
}

}  // namespace vx::aws::logs
