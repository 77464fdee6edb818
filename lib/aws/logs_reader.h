// Reading and following a CloudWatch Logs group for the terminal.
//
//   vx::aws::logs::Reader r(cfg, {.LogGroupName = "/aws/lambda/fn"}, std::cout);
//   auto start = vx::aws::logs::ParseTime("-5m", now), end = ParseTime("now", now);
//   r.Get(ctx, *start, *end);   // or r.Watch(ctx) to follow until ctx is done
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "lib/aws/logs.h"
#include "lib/aws/timeutil.h"

namespace vx::aws::logs {

// A point in time as the user writes it: "now"; a duration before now such
// as "-5m", "-1h30m", "-90s", "-2d" (the sign may be left out); an absolute
// time in RFC 3339 ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00+02:00"),
// "2024-05-01 10:00:00" or "2024-05-01" (both UTC); or Unix seconds or
// milliseconds.
Result<TimePoint> ParseTime(std::string_view text, TimePoint now);

struct ReaderOptions {
  std::string LogGroupName{};
  std::string FilterPattern{};
  std::vector<std::string> LogStreamNames{};
  // Timestamp and log stream before each message.
  bool Pretty = true;
  bool Color = false;
  std::chrono::milliseconds PollInterval{1000};
  // Watch asks again for this much time before the newest event seen, so
  // events that arrive late are still shown (each once).
  std::chrono::milliseconds Lookback{10000};
};

// How an event is printed: "[2024-05-01T10:00:00.123Z] (stream) message" in
// the pretty form, the message alone otherwise; colour only for the prefix.
struct EventStyle {
  bool pretty = false;
  bool color = false;
};

// The event in that style, always with one line break at the end.
std::string FormatEvent(const FilteredLogEvent& e, EventStyle style);

class Reader {
 public:
  Reader(const Config& cfg, ReaderOptions opts, std::ostream& out)
      : client_(cfg), clock_(cfg.clock), opts_(std::move(opts)), out_(out) {}

  // Prints every event between start and end, in the service's order.
  Status Get(const Context& ctx, TimePoint start, TimePoint end);
  // Prints events from now on, polling until ctx is done (then returns
  // Ok), never the same event twice.
  Status Watch(const Context& ctx);

 private:
  Client client_;
  Clock* clock_;
  ReaderOptions opts_;
  std::ostream& out_;
};

}  // namespace vx::aws::logs
