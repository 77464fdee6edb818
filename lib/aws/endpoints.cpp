#include "lib/aws/endpoints.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vx::aws {

namespace {

constexpr std::array<Partition, 8> kPartitions = {{
    {"aws-cn", "cn-", "amazonaws.com.cn", "api.amazonwebservices.com.cn", "cn-northwest-1"},
    {"aws-us-gov", "us-gov-", "amazonaws.com", "api.aws", "us-gov-west-1"},
    {"aws-iso", "us-iso-", "c2s.ic.gov", "api.aws.ic.gov", "us-iso-east-1"},
    {"aws-iso-b", "us-isob-", "sc2s.sgov.gov", "api.aws.scloud", "us-isob-east-1"},
    {"aws-iso-e", "eu-isoe-", "cloud.adc-e.uk", "api.cloud-aws.adc-e.uk", "eu-isoe-west-1"},
    {"aws-iso-f", "us-isof-", "csp.hci.ic.gov", "api.aws.hci.ic.gov", "us-isof-south-1"},
    {"aws-eusc", "eusc-", "amazonaws.eu", "api.amazonwebservices.eu", "eusc-de-east-1"},
    {"aws", "", "amazonaws.com", "api.aws", "us-east-1"},
}};

enum Variant { kPlain, kFips, kDualStack, kFipsDualStack };

// Endpoints that differ from the partition's pattern. `where` is a partition
// or a single region; an empty host marks a variant that does not exist.
// Hosts may hold {prefix}, {region} and {dns}; an empty signing region is the
// request's region.
struct Exception {
  std::string_view service;  // ServiceInfo::config_key
  std::string_view where;
  Variant variant;
  std::string_view host;
  std::string_view signing;
};

constexpr Exception kExceptions[] = {
    // IAM has one endpoint per partition, some with names of their own.
    {"iam", "aws", kDualStack, "iam.global.api.aws", "us-east-1"},
    {"iam", "aws", kFipsDualStack, "iam-fips.global.api.aws", "us-east-1"},
    {"iam", "aws-cn", kPlain, "iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
    {"iam", "aws-cn", kDualStack, "iam.global.api.amazonwebservices.com.cn", "cn-north-1"},
    {"iam", "aws-us-gov", kPlain, "iam.us-gov.amazonaws.com", "us-gov-west-1"},
    {"iam", "aws-us-gov", kFips, "iam.us-gov.amazonaws.com", "us-gov-west-1"},
    {"iam", "aws-us-gov", kDualStack, "iam.us-gov.api.aws", "us-gov-west-1"},
    {"iam", "aws-us-gov", kFipsDualStack, "iam.us-gov.api.aws", "us-gov-west-1"},
    {"iam", "aws-iso", kPlain, "iam.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
    {"iam", "aws-iso", kFips, "iam-fips.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
    {"iam", "aws-iso-b", kPlain, "iam.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
    {"iam", "aws-iso-b", kFips, "iam-fips.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
    {"iam", "aws-iso-e", kPlain, "iam.eu-isoe-west-1.cloud.adc-e.uk", "eu-isoe-west-1"},
    {"iam", "aws-iso-f", kPlain, "iam.us-isof-south-1.csp.hci.ic.gov", "us-isof-south-1"},
    {"iam", "aws-eusc", kPlain, "iam.eusc-de-east-1.amazonaws.eu", "eusc-de-east-1"},
    // Organizations lives in one region per partition.
    {"organizations", "aws", kPlain, "organizations.us-east-1.amazonaws.com", "us-east-1"},
    {"organizations", "aws", kFips, "organizations-fips.us-east-1.amazonaws.com", "us-east-1"},
    {"organizations", "aws-cn", kPlain, "organizations.cn-northwest-1.amazonaws.com.cn", "cn-northwest-1"},
    {"organizations", "aws-us-gov", kPlain, "organizations.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
    {"organizations", "aws-us-gov", kFips, "organizations.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
    {"organizations", "aws-iso", kPlain, "organizations.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
    {"organizations", "aws-iso-b", kPlain, "organizations.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
    {"organizations", "aws-iso-f", kPlain, "organizations.us-isof-south-1.csp.hci.ic.gov", "us-isof-south-1"},
    // In GovCloud the usual endpoints of these services are FIPS endpoints.
    {"cloudformation", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"sts", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"sso_admin", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"sso", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"sso_oidc", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"ssm", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"cloudwatch_logs", "aws-us-gov", kFips, "{prefix}.{region}.{dns}", ""},
    {"s3", "aws-cn", kFips, "", ""},
    {"s3", "aws-cn", kFipsDualStack, "", ""},
};

// The regions whose STS requests went to sts.amazonaws.com before regional
// endpoints became the default.
constexpr std::string_view kStsLegacyGlobalRegions[] = {
    "ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "ca-central-1",
    "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",
    "sa-east-1",      "us-east-1",  "us-east-2",      "us-west-1",      "us-west-2",
};

std::string Expand(std::string_view tmpl, const ServiceInfo& svc, const std::string& region, const Partition& p,
                   bool dualstack) {
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    auto field = [&](std::string_view name) { return tmpl.substr(i).starts_with(name); };
    if (field("{prefix}")) {
      out += svc.host_prefix;
      i += 8;
    } else if (field("{region}")) {
      out += region;
      i += 8;
    } else if (field("{dns}")) {
      out += dualstack ? p.dualstack_dns : p.dns;
      i += 5;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

// The partition's pattern: "{prefix}[-fips].{region}.{dns}"; IAM's host has
// no region, S3 marks dual-stack with a label of its own.
std::string PatternHost(const ServiceInfo& svc, const std::string& region, const Partition& p, EndpointVariant v) {
  std::string host(svc.host_prefix);
  if (v.fips) host += "-fips";
  if (svc.config_key == "iam") return host + "." + std::string(v.dualstack ? p.dualstack_dns : p.dns);
  if (svc.config_key == "s3") return host + (v.dualstack ? ".dualstack." : ".") + region + "." + std::string(p.dns);
  return host + "." + region + "." + std::string(v.dualstack ? p.dualstack_dns : p.dns);
}

const Exception* FindException(const ServiceInfo& svc, const std::string& region, const Partition& p, Variant var) {
  for (const Exception& e : kExceptions)
    if (e.service == svc.config_key && e.variant == var && (e.where == region || e.where == p.name)) return &e;
  return nullptr;
}

Status CheckRegion(const std::string& region) {
  if (region.empty()) return Fail("missing AWS region: set AWS_REGION or the region of the AWS profile");
  for (char c : region)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return Fail("invalid AWS region \"" + region + "\"");
  return Ok();
}

}  // namespace

const Partition& PartitionOf(std::string_view region) {
  for (const Partition& p : kPartitions)
    if (region.starts_with(p.region_prefix)) return p;
  return kPartitions.back();
}

Result<Endpoint> PublishedEndpoint(const ServiceInfo& svc, const std::string& given_region, EndpointVariant v) {
  bool global = !svc.global_region.empty();
  // A global service needs no region; its endpoint is the aws partition's.
  std::string region = given_region.empty() && global ? std::string(svc.global_region) : given_region;
  if (auto st = CheckRegion(region); !st) return Fail(st.error());
  const Partition& p = PartitionOf(region);
  if (svc.config_key == "sts" && v.sts_legacy_global && !v.fips && !v.dualstack &&
      std::find(std::begin(kStsLegacyGlobalRegions), std::end(kStsLegacyGlobalRegions), region) !=
          std::end(kStsLegacyGlobalRegions))
    return Endpoint{"https://sts.amazonaws.com", "us-east-1", false};

  Variant var = static_cast<Variant>((v.fips ? kFips : kPlain) | (v.dualstack ? kDualStack : kPlain));
  std::string signing = global ? std::string(p.global_region) : region;
  std::string host;
  if (const Exception* e = FindException(svc, region, p, var)) {
    if (e->host.empty())
      return Fail(std::string(v.fips ? "FIPS" : "dual-stack") + " endpoints are not available for " +
                  std::string(svc.name) + " in " + region);
    host = Expand(e->host, svc, region, p, v.dualstack);
    if (!e->signing.empty()) signing = e->signing;
  } else {
    host = PatternHost(svc, region, p, v);
  }
  return Endpoint{"https://" + host, signing, false};
}

}  // namespace vx::aws
