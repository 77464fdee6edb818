// The bootstrap bucket: a small CloudFormation stack ("velmora-bootstrap")
// with one private S3 bucket in the user's account and region, into which a
// provider version's handler archive and template are copied from the
// provider registry's public bucket.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/cloudformation.h"
#include "lib/aws/config.h"
#include "lib/aws/s3.h"
#include "oss/registry/providerregistrysdk/records.h"
#include "stackdeploy/deployer/deployer.h"

namespace vx::oss::bootstrapper {

inline const Sentinel ErrNotDeployed{"bootstrap stack has not yet been deployed in this account and region"};
inline constexpr const char* kStackName = "velmora-bootstrap";

// The fixed bootstrap stack template (JSON).
std::string_view BootstrapTemplate();

struct BootstrapStackOutput {
  std::string AssetsBucket;
  std::string Region;

  // The virtual-hosted address of the copied template.
  std::string CloudFormationURL(const std::string& publisher, const std::string& name,
                                const std::string& version) const;
};

// How often detection asks again: constant waits with a retry limit, or
// Fibonacci waits (1, 2, 3, 5 ... base) within a total time.
struct RetryPolicy {
  enum class Kind { Constant, Fibonacci } kind = Kind::Constant;
  std::chrono::milliseconds base{1000};
  int max_retries = 1;                         // Constant
  std::chrono::milliseconds max_total{20000};  // Fibonacci
  static RetryPolicy Default() { return {}; }
  static RetryPolicy AfterDeploy() {
    return {Kind::Fibonacci, std::chrono::milliseconds(1000), 0, std::chrono::seconds(20)};
  }
};

// The n-th wait (from 0) of the Fibonacci policy: 1, 2, 3, 5, 8 ... times base.
std::chrono::milliseconds FibonacciWait(int n, std::chrono::milliseconds base);

struct DetectOpts {
  std::string StackName = kStackName;
  RetryPolicy Retry = RetryPolicy::Default();
};

struct CopyProviderFilesOpts {
  bool ForceCopy = false;
};

struct CopyFileOpts {
  std::string Bucket;
  std::string Key;
  std::string CopySource;  // registry bucket key
  std::string Filename;
  bool Force = false;
};

// Object keys of a provider version's files.
std::string RegistryKey(const registry::Provider& p, const std::string& file);
std::string BootstrapKey(const registry::Provider& p, const std::string& file);
// The registry key prefix of the bootstrap keys (the registry's host name).
std::string RegistryKeyPrefix();
// $VELMORA_PROVIDER_REGISTRY_S3_URL, else the registry bucket's address.
std::string RegistryBucketURL();

class Bootstrapper {
 public:
  explicit Bootstrapper(const aws::Config& cfg);

  Result<BootstrapStackOutput> Detect(const Context& ctx, const DetectOpts& opts = {});
  Result<BootstrapStackOutput> GetOrDeployBootstrapBucket(
      const Context& ctx, const std::vector<stackdeploy::deployer::DeployOption>& opts = {});
  Status CopyProviderFiles(const Context& ctx, const CopyProviderFilesOpts& opts, const registry::ProviderDetail& p);
  Status CopyFile(const Context& ctx, const CopyFileOpts& opts);

 private:
  aws::Config cfg_;
  aws::cloudformation::Client cfn_;
  aws::s3::Client s3_;
  stackdeploy::deployer::Deployer deployer_;
  std::mutex mu_;
  std::optional<BootstrapStackOutput> cached_;
};

}  // namespace vx::oss::bootstrapper
