#include "lib/aws/endpoints.h"

#include <cctype>

namespace vx::aws {

namespace {

struct Partition {
  const char* dns;
  const char* dualstack_dns;
  bool has_fips;
};

Partition PartitionOf(const std::string& region) {
  if (region.starts_with("cn-")) return {"amazonaws.com.cn", "api.amazonwebservices.com.cn", false};
  return {"amazonaws.com", "api.aws", true};
}

Result<Endpoint> Global(const ServiceInfo& svc, const std::string& region, bool fips) {
  bool cn = region.starts_with("cn-"), gov = region.starts_with("us-gov-");
  if (fips && cn) return Fail("FIPS endpoints are not available for " + std::string(svc.name) + " in " + region);
  // The GovCloud endpoints of both are FIPS endpoints already.
  if (svc.config_key == "iam") {
    if (cn) return Endpoint{"https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1", false};
    if (gov) return Endpoint{"https://iam.us-gov.amazonaws.com", "us-gov-west-1", false};
    return Endpoint{fips ? "https://iam-fips.amazonaws.com" : "https://iam.amazonaws.com", "us-east-1", false};
  }
  if (cn) return Endpoint{"https://organizations.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1", false};
  if (gov) return Endpoint{"https://organizations.us-gov-west-1.amazonaws.com", "us-gov-west-1", false};
  return Endpoint{
      fips ? "https://organizations-fips.us-east-1.amazonaws.com" : "https://organizations.us-east-1.amazonaws.com",
      "us-east-1", false};
}

}  // namespace

Result<Endpoint> PublishedEndpoint(const ServiceInfo& svc, const std::string& region, EndpointVariant v) {
  if (!svc.global_region.empty()) return Global(svc, region, v.fips);
  if (region.empty()) return Fail("missing AWS region: set AWS_REGION or the region of the AWS profile");
  for (char c : region)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return Fail("invalid AWS region \"" + region + "\"");
  Partition part = PartitionOf(region);
  if (v.fips && !part.has_fips)
    return Fail("FIPS endpoints are not available for " + std::string(svc.name) + " in " + region);
  std::string host(svc.host_prefix);
  if (v.fips) host += "-fips";
  if (svc.config_key == "s3") {
    // S3 names its dual-stack endpoints its own way.
    if (v.dualstack) host += ".dualstack";
    return Endpoint{"https://" + host + "." + region + "." + part.dns, region, false};
  }
  return Endpoint{"https://" + host + "." + region + "." + (v.dualstack ? part.dualstack_dns : part.dns), region,
                  false};
}

}  // namespace vx::aws
