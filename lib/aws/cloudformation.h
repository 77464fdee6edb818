// AWS CloudFormation: the stack and change-set operations the stack
// deployer uses. Field names are AWS's own.
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace vx::aws::cloudformation {

struct Parameter {
  std::string ParameterKey{};
  std::string ParameterValue{};
  bool UsePreviousValue = false;
  std::string ResolvedValue{};  // answers only (SSM-typed parameters)
};

struct Tag {
  std::string Key{};
  std::string Value{};
};

struct Output {
  std::string OutputKey{};
  std::string OutputValue{};
  std::string Description{};
  std::string ExportName{};
};

struct Stack {
  std::string StackId{};  // empty for a stack that does not exist yet
  std::string StackName{};
  std::string StackStatus{};
  std::string StackStatusReason{};
  std::string ChangeSetId{};
  std::string Description{};
  std::string ParentId{};
  std::string RootId{};
  std::string CreationTime{};  // ISO 8601 as answered
  std::string LastUpdatedTime{};
  std::vector<Parameter> Parameters{};
  std::vector<Output> Outputs{};
  std::vector<Tag> Tags{};
  std::vector<std::string> Capabilities{};
};

struct DescribeStacksInput {
  std::string StackName{};  // name or stack ID
  std::string NextToken{};
};
struct DescribeStacksOutput {
  std::vector<Stack> Stacks{};
  std::string NextToken{};
};

struct StackResource {
  std::string StackName{};
  std::string StackId{};
  std::string LogicalResourceId{};
  std::string PhysicalResourceId{};
  std::string ResourceType{};
  std::string ResourceStatus{};
  std::string ResourceStatusReason{};
  std::string Timestamp{};
};

struct DescribeStackResourcesInput {
  std::string StackName{};
  std::string LogicalResourceId{};
  std::string PhysicalResourceId{};
};
struct DescribeStackResourcesOutput {
  std::vector<StackResource> StackResources{};
};

struct CreateChangeSetInput {
  std::string StackName{};
  std::string ChangeSetName{};
  std::string ChangeSetType{};  // "CREATE" or "UPDATE"
  std::string TemplateBody{};   // one of TemplateBody / TemplateURL
  std::string TemplateURL{};
  std::string RoleARN{};  // empty: no service role
  std::string Description{};
  std::vector<Parameter> Parameters{};
  std::vector<Tag> Tags{};
  std::vector<std::string> Capabilities{};
  std::optional<bool> IncludeNestedStacks{};
};
struct CreateChangeSetOutput {
  std::string Id{};  // change-set ARN
  std::string StackId{};
};

struct ResourceChange {
  std::string Action{};  // "Add", "Modify", "Remove", "Import", "Dynamic"
  std::string LogicalResourceId{};
  std::string PhysicalResourceId{};
  std::string ResourceType{};
  std::string Replacement{};
  std::string ChangeSetId{};  // set for a nested stack's change set
};

struct Change {
  std::string Type{};  // "Resource"
  cloudformation::ResourceChange ResourceChange{};
};

struct DescribeChangeSetInput {
  std::string ChangeSetName{};  // name or ARN
  std::string StackName{};      // left out when empty
  std::string NextToken{};
};
struct DescribeChangeSetOutput {
  std::string ChangeSetName{};
  std::string ChangeSetId{};
  std::string StackId{};
  std::string StackName{};
  std::string Description{};
  std::string Status{};  // CREATE_PENDING, CREATE_IN_PROGRESS, CREATE_COMPLETE, FAILED ...
  std::string StatusReason{};
  std::string ExecutionStatus{};
  std::string ParentChangeSetId{};
  std::string RootChangeSetId{};
  bool IncludeNestedStacks = false;
  std::vector<Change> Changes{};  // all pages, unless the input named a NextToken
  std::vector<Parameter> Parameters{};
  std::vector<std::string> Capabilities{};
  std::string NextToken{};  // empty after following all pages
};

struct ExecuteChangeSetInput {
  std::string ChangeSetName{};
  std::string StackName{};
};
struct ExecuteChangeSetOutput {};

struct DeleteStackInput {
  std::string StackName{};
  std::string RoleARN{};  // left out when empty
};
struct DeleteStackOutput {
  std::string RequestId{};
};

class Client {
 public:
  explicit Client(const Config& cfg) : c_(cfg, services::kCloudFormation) {}

  // A stack CloudFormation does not know fails with code "ValidationError".
  Result<DescribeStacksOutput> DescribeStacks(const Context& ctx, const DescribeStacksInput& in) const;
  Result<DescribeStackResourcesOutput> DescribeStackResources(const Context& ctx,
                                                              const DescribeStackResourcesInput& in) const;
  Result<CreateChangeSetOutput> CreateChangeSet(const Context& ctx, const CreateChangeSetInput& in) const;
  Result<DescribeChangeSetOutput> DescribeChangeSet(const Context& ctx, const DescribeChangeSetInput& in) const;
  Result<ExecuteChangeSetOutput> ExecuteChangeSet(const Context& ctx, const ExecuteChangeSetInput& in) const;
  Result<DeleteStackOutput> DeleteStack(const Context& ctx, const DeleteStackInput& in) const;

 private:
  ServiceClient c_;
};

// Answer decoding, exposed for tests and fuzzing.
Result<DescribeStacksOutput> DecodeDescribeStacks(const pugi::xml_node& result);
Result<DescribeChangeSetOutput> DecodeDescribeChangeSet(const pugi::xml_node& result);

}  // namespace vx::aws::cloudformation
