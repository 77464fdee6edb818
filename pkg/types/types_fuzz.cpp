#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/types/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace vx::types;
  (void)Decode<ListWorkersResponse>(in);
  (void)Decode<ListAwsIdcOrgGraphsRequestResponse>(in);
  (void)Decode<AWSIDCAccessRequest>(in);
  (void)Decode<List<AWSIDCOrganization>>(in);
  return 0;
}
