// The AWS endpoints of the services vx calls, by partition, with the FIPS
// and dual-stack (IPv6) variants.
#pragma once

#include <string>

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
};

// The endpoint AWS publishes for the service in the region. FIPS in a
// partition that has no FIPS endpoints is an error; the global services
// (IAM, Organizations) have no dual-stack endpoint and keep their usual one.
Result<Endpoint> PublishedEndpoint(const ServiceInfo& svc, const std::string& region, EndpointVariant v);

}  // namespace vx::aws
