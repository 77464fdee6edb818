#include "lib/aws/logs.h"

#include "lib/aws/protocol.h"

namespace vx::aws::logs {

namespace {
Result<FilterLogEventsOutput> Decode(const nlohmann::json& j) {
  DecodeErrors errs("CloudWatch Logs FilterLogEvents");
  JsonFields f(j, "", errs);
  FilterLogEventsOutput out;
  for (const auto& e : f.List("events"))
    out.events.push_back(
        {e.Str("logStreamName"), e.Int("timestamp"), e.Str("message"), e.Int("ingestionTime"), e.Str("eventId")});
  out.nextToken = f.Str("nextToken");
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}
}  // namespace

Result<FilterLogEventsOutput> DecodeFilterLogEvents(std::string_view body) {
  auto j = ParseJsonAnswer(body);
  if (!j) return Fail(Error("decoding FilterLogEvents answer: " + j.error().Text()));
  return Decode(*j);
}

Result<FilterLogEventsOutput> Client::FilterLogEvents(const Context& ctx, const FilterLogEventsInput& in) const {
  nlohmann::json body = {{"logGroupName", in.logGroupName}};
  if (!in.logStreamNames.empty()) body["logStreamNames"] = in.logStreamNames;
  if (in.startTime > 0) body["startTime"] = in.startTime;
  if (in.endTime > 0) body["endTime"] = in.endTime;
  if (!in.filterPattern.empty()) body["filterPattern"] = in.filterPattern;
  if (!in.nextToken.empty()) body["nextToken"] = in.nextToken;
  if (in.limit > 0) body["limit"] = in.limit;
  auto j = CallJson(c_, ctx, "Logs_20140328", "FilterLogEvents", body);
  if (!j) return Fail(j.error());
  return Decode(*j);
}

}  // namespace vx::aws::logs
