// The CloudFormation access layer of the stack deployer: stack lookup,
// change-set creation and polling, execution and deletion.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/aws/cloudformation.h"
#include "lib/aws/config.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::stackdeploy::cfn {

namespace cf = vx::aws::cloudformation;

// Stack lookup of a stack CloudFormation does not know.
inline const Sentinel ErrStackNotExist{"stack does not exist"};

// CloudFormation's reason for a change set without changes.
inline constexpr std::string_view kNoChangesReason =
    "The submitted information didn't contain changes. Submit different information to create a change set.";

// The CloudFormation calls the deployer makes. The AWS client implements it;
// tests script it.
class API {
 public:
  virtual ~API() = default;
  virtual Result<cf::DescribeStacksOutput> DescribeStacks(const Context& ctx, const cf::DescribeStacksInput& in) = 0;
  virtual Result<cf::DescribeStackResourcesOutput> DescribeStackResources(
      const Context& ctx, const cf::DescribeStackResourcesInput& in) = 0;
  virtual Result<cf::CreateChangeSetOutput> CreateChangeSet(const Context& ctx, const cf::CreateChangeSetInput& in) = 0;
  virtual Result<cf::DescribeChangeSetOutput> DescribeChangeSet(const Context& ctx,
                                                                const cf::DescribeChangeSetInput& in) = 0;
  virtual Result<cf::ExecuteChangeSetOutput> ExecuteChangeSet(const Context& ctx,
                                                              const cf::ExecuteChangeSetInput& in) = 0;
  virtual Result<cf::DeleteStackOutput> DeleteStack(const Context& ctx, const cf::DeleteStackInput& in) = 0;
};

// The API over lib/aws's CloudFormation client for this configuration.
std::shared_ptr<API> NewAPI(const aws::Config& cfg);

struct Options {
  Clock* clock = &SystemClock();
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(2);
};

// The name of a change set and the error of its creation; the name is set
// even when creation failed.
struct CreatedChangeSet {
  std::string Name;
  Status Err;
};

class Cfn {
 public:
  explicit Cfn(std::shared_ptr<API> api, Options opts = {}) : api_(std::move(api)), opts_(opts) {}

  // The first stack of DescribeStacks for a name or stack ID;
  // ErrStackNotExist when CloudFormation does not know it.
  Result<cf::Stack> GetStack(const Context& ctx, const std::string& name_or_id) const;
  Result<std::vector<cf::StackResource>> GetStackResources(const Context& ctx, const std::string& stack) const;
  // The stack name is sent only when not empty, so that a nested change set
  // can be addressed by its ARN alone.
  Result<cf::DescribeChangeSetOutput> GetChangeSet(const Context& ctx, const std::string& stack,
                                                   const std::string& change_set) const;
  // Creates a CREATE or UPDATE change set and polls it until it is computed.
  // A change set that ends FAILED gives an error whose text is its reason.
  CreatedChangeSet CreateChangeSet(const Context& ctx, const std::string& tmpl,
                                   const std::vector<cf::Parameter>& params,
                                   const std::map<std::string, std::string>& tags, const std::string& stack,
                                   const std::string& role_arn) const;
  Status ExecuteChangeSet(const Context& ctx, const std::string& stack, const std::string& change_set) const;
  // Runs under a background context: a deletion once asked for is not
  // abandoned half-way.
  Result<cf::DeleteStackOutput> DeleteStack(const std::string& stack, const std::string& role_arn) const;

  Clock& clock() const { return *opts_.clock; }
  std::chrono::nanoseconds poll_interval() const { return opts_.poll_interval; }

 private:
  std::shared_ptr<API> api_;
  Options opts_;
};

// True when the template text is a URL (sent as TemplateURL) rather than a
// template body: it parses by the URL grammar, so it has no control
// character and no colon in a scheme-less first path segment.
bool IsTemplateURL(std::string_view tmpl);

// A template URL as the URL parser writes it back: scheme in lower case,
// characters not allowed in the host, user, path or fragment escaped
// (query and opaque parts kept as written). Only for texts IsTemplateURL
// accepts.
std::string SerializeTemplateURL(std::string_view url);

}  // namespace vx::stackdeploy::cfn
