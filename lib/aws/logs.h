// Amazon CloudWatch Logs: reading a log group's events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace vx::aws::logs {

struct FilteredLogEvent {
  std::string logStreamName{};
  int64_t timestamp = 0;  // ms since the epoch
  std::string message{};
  int64_t ingestionTime = 0;  // ms since the epoch
  std::string eventId{};
};

struct FilterLogEventsInput {
  std::string logGroupName{};
  std::vector<std::string> logStreamNames{};
  int64_t startTime = 0;  // ms since the epoch; 0: unbounded
  int64_t endTime = 0;    // ms since the epoch; 0: unbounded
  std::string filterPattern{};
  std::string nextToken{};
  int limit = 0;
};
struct FilterLogEventsOutput {
  std::vector<FilteredLogEvent> events{};
  std::string nextToken{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kLogs) {}
  // One page; follow nextToken for more.
  Result<FilterLogEventsOutput> FilterLogEvents(const Context& ctx, const FilterLogEventsInput& in) const;

 private:
  ServiceClient c_;
};

// Answer decoding, exposed for tests and fuzzing.
Result<FilterLogEventsOutput> DecodeFilterLogEvents(std::string_view body);

}  // namespace vx::aws::logs
