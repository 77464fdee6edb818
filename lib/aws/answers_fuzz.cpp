// Feeds arbitrary bytes to every decoder of outside input in lib/aws: XML
// and JSON answers, error bodies, credential_process output, timestamps,
// query strings and user-written times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/aws/cloudformation.h"
#include "lib/aws/credential_providers.h"
#include "lib/aws/logs.h"
#include "lib/aws/logs_reader.h"
#include "lib/aws/protocol.h"
#include "lib/aws/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  using namespace vx;
  using namespace vx::aws;
  if (auto a = ParseQueryAnswer(in, "DescribeStacks")) (void)cloudformation::DecodeDescribeStacks((*a)->result);
  if (auto a = ParseQueryAnswer(in, "DescribeChangeSet")) (void)cloudformation::DecodeDescribeChangeSet((*a)->result);
  http::Response resp;
  resp.status = 400;
  resp.body = in;
  (void)ParseXmlError(resp);
  (void)ParseJsonError(resp);
  (void)logs::DecodeFilterLogEvents(in);
  (void)ParseProcessOutput(in, "fuzz");
  (void)ParseIsoTime(in);
  (void)logs::ParseTime(in, TimePoint{});
  (void)ParseQuery(in);
  return 0;
}
