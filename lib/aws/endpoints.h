// The AWS endpoints of the services vx calls, by partition, with the FIPS
// and dual-stack (IPv6) variants, as AWS publishes them.
#pragma once

#include <string>
#include <string_view>

#include "lib/aws/service.h"
#include "lib/base/error.h"

namespace vx::aws {

struct Endpoint {
  std::string url{};             // "https://cloudformation.eu-west-1.amazonaws.com"
  std::string signing_region{};  // region the signature is made for
  bool custom = false;           // from AWS_ENDPOINT_URL* or the config file
};

struct EndpointVariant {
  bool fips = false;
  bool dualstack = false;
  // STS: the regions of before 2015 use the global sts.amazonaws.com
  // (sts_regional_endpoints = legacy).
  bool sts_legacy_global = false;
};

// The partition a region belongs to: its name ("aws-us-gov") and DNS
// suffixes. Regions of no known partition are in "aws".
struct Partition {
  std::string_view name;
  std::string_view region_prefix;  // "us-gov-"; empty for aws
  std::string_view dns;            // "amazonaws.com"
  std::string_view dualstack_dns;  // "api.aws"
  std::string_view global_region;  // where the partition's global services are signed
};
const Partition& PartitionOf(std::string_view region);

// The endpoint AWS publishes for the service in the region. Variants a
// partition does not offer are an error.
Result<Endpoint> PublishedEndpoint(const ServiceInfo& svc, const std::string& region, EndpointVariant v);

}  // namespace vx::aws
