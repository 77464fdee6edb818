#include "lib/aws/cloudformation.h"

#include "lib/aws/protocol.h"

namespace vx::aws::cloudformation {

namespace {
constexpr std::string_view kVersion = "2010-05-15";

void AddIf(QueryParams& p, const char* key, const std::string& v) {
  if (!v.empty()) p.emplace_back(key, v);
}

void AddParameters(QueryParams& p, const std::vector<Parameter>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    std::string base = "Parameters.member." + std::to_string(i + 1) + ".";
    p.emplace_back(base + "ParameterKey", params[i].ParameterKey);
    if (params[i].UsePreviousValue) p.emplace_back(base + "UsePreviousValue", "true");
    else p.emplace_back(base + "ParameterValue", params[i].ParameterValue);
  }
}

std::vector<Parameter> ReadParameters(pugi::xml_node parent, DecodeErrors& errs) {
  std::vector<Parameter> out;
  for (auto m : parent.child("Parameters").children("member")) {
    Parameter p;
    p.ParameterKey = XmlText(m, "ParameterKey");
    p.ParameterValue = XmlText(m, "ParameterValue");
    p.UsePreviousValue = XmlBool(m, "UsePreviousValue", errs);
    p.ResolvedValue = XmlText(m, "ResolvedValue");
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> ReadStrings(pugi::xml_node parent, const char* name) {
  std::vector<std::string> out;
  for (auto m : parent.child(name).children("member")) out.emplace_back(m.child_value());
  return out;
}

template <class T>
Result<T> Finish(T out, const DecodeErrors& errs) {
  if (!errs.Ok()) return Fail(errs.ToError());
  return out;
}
}  // namespace

Result<DescribeStacksOutput> DecodeDescribeStacks(const pugi::xml_node& result) {
  DecodeErrors errs("CloudFormation DescribeStacks");
  DescribeStacksOutput out;
  for (auto m : result.child("Stacks").children("member")) {
    Stack s;
    s.StackId = XmlText(m, "StackId");
    s.StackName = XmlText(m, "StackName");
    s.StackStatus = XmlText(m, "StackStatus");
    s.StackStatusReason = XmlText(m, "StackStatusReason");
    s.ChangeSetId = XmlText(m, "ChangeSetId");
    s.Description = XmlText(m, "Description");
    s.ParentId = XmlText(m, "ParentId");
    s.RootId = XmlText(m, "RootId");
    s.CreationTime = XmlText(m, "CreationTime");
    s.LastUpdatedTime = XmlText(m, "LastUpdatedTime");
    s.Parameters = ReadParameters(m, errs);
    for (auto o : m.child("Outputs").children("member"))
      s.Outputs.push_back(
          {XmlText(o, "OutputKey"), XmlText(o, "OutputValue"), XmlText(o, "Description"), XmlText(o, "ExportName")});
    for (auto t : m.child("Tags").children("member")) s.Tags.push_back({XmlText(t, "Key"), XmlText(t, "Value")});
    s.Capabilities = ReadStrings(m, "Capabilities");
    out.Stacks.push_back(std::move(s));
  }
  out.NextToken = XmlText(result, "NextToken");
  return Finish(std::move(out), errs);
}

Result<DescribeChangeSetOutput> DecodeDescribeChangeSet(const pugi::xml_node& r) {
  DecodeErrors errs("CloudFormation DescribeChangeSet");
  DescribeChangeSetOutput out;
  out.ChangeSetName = XmlText(r, "ChangeSetName");
  out.ChangeSetId = XmlText(r, "ChangeSetId");
  out.StackId = XmlText(r, "StackId");
  out.StackName = XmlText(r, "StackName");
  out.Description = XmlText(r, "Description");
  out.Status = XmlText(r, "Status");
  out.StatusReason = XmlText(r, "StatusReason");
  out.ExecutionStatus = XmlText(r, "ExecutionStatus");
  out.ParentChangeSetId = XmlText(r, "ParentChangeSetId");
  out.RootChangeSetId = XmlText(r, "RootChangeSetId");
  out.IncludeNestedStacks = XmlBool(r, "IncludeNestedStacks", errs);
  out.NextToken = XmlText(r, "NextToken");
  for (auto m : r.child("Changes").children("member")) {
    Change c;
    c.Type = XmlText(m, "Type");
    auto rc = m.child("ResourceChange");
    c.ResourceChange.Action = XmlText(rc, "Action");
    c.ResourceChange.LogicalResourceId = XmlText(rc, "LogicalResourceId");
    c.ResourceChange.PhysicalResourceId = XmlText(rc, "PhysicalResourceId");
    c.ResourceChange.ResourceType = XmlText(rc, "ResourceType");
    c.ResourceChange.Replacement = XmlText(rc, "Replacement");
    c.ResourceChange.ChangeSetId = XmlText(rc, "ChangeSetId");
    out.Changes.push_back(std::move(c));
  }
  out.Parameters = ReadParameters(r, errs);
  out.Capabilities = ReadStrings(r, "Capabilities");
  return Finish(std::move(out), errs);
}

Result<DescribeStacksOutput> Client::DescribeStacks(const Context& ctx, const DescribeStacksInput& in) const {
  QueryParams p;
  AddIf(p, "StackName", in.StackName);
  AddIf(p, "NextToken", in.NextToken);
  auto ans = CallQuery(c_, ctx, "DescribeStacks", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  return DecodeDescribeStacks((*ans)->result);
}

Result<DescribeStackResourcesOutput> Client::DescribeStackResources(const Context& ctx,
                                                                    const DescribeStackResourcesInput& in) const {
  QueryParams p;
  AddIf(p, "StackName", in.StackName);
  AddIf(p, "LogicalResourceId", in.LogicalResourceId);
  AddIf(p, "PhysicalResourceId", in.PhysicalResourceId);
  auto ans = CallQuery(c_, ctx, "DescribeStackResources", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  DescribeStackResourcesOutput out;
  for (auto m : (*ans)->result.child("StackResources").children("member")) {
    StackResource r;
    r.StackName = XmlText(m, "StackName");
    r.StackId = XmlText(m, "StackId");
    r.LogicalResourceId = XmlText(m, "LogicalResourceId");
    r.PhysicalResourceId = XmlText(m, "PhysicalResourceId");
    r.ResourceType = XmlText(m, "ResourceType");
    r.ResourceStatus = XmlText(m, "ResourceStatus");
    r.ResourceStatusReason = XmlText(m, "ResourceStatusReason");
    r.Timestamp = XmlText(m, "Timestamp");
    out.StackResources.push_back(std::move(r));
  }
  return out;
}

Result<CreateChangeSetOutput> Client::CreateChangeSet(const Context& ctx, const CreateChangeSetInput& in) const {
  QueryParams p;
  AddIf(p, "StackName", in.StackName);
  AddIf(p, "ChangeSetName", in.ChangeSetName);
  AddIf(p, "ChangeSetType", in.ChangeSetType);
  AddIf(p, "TemplateBody", in.TemplateBody);
  AddIf(p, "TemplateURL", in.TemplateURL);
  AddIf(p, "RoleARN", in.RoleARN);
  AddIf(p, "Description", in.Description);
  AddParameters(p, in.Parameters);
  for (size_t i = 0; i < in.Tags.size(); ++i) {
    std::string base = "Tags.member." + std::to_string(i + 1) + ".";
    p.emplace_back(base + "Key", in.Tags[i].Key);
    p.emplace_back(base + "Value", in.Tags[i].Value);
  }
  for (size_t i = 0; i < in.Capabilities.size(); ++i)
    p.emplace_back("Capabilities.member." + std::to_string(i + 1), in.Capabilities[i]);
  if (in.IncludeNestedStacks) p.emplace_back("IncludeNestedStacks", *in.IncludeNestedStacks ? "true" : "false");
  auto ans = CallQuery(c_, ctx, "CreateChangeSet", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  return CreateChangeSetOutput{XmlText((*ans)->result, "Id"), XmlText((*ans)->result, "StackId")};
}

Result<DescribeChangeSetOutput> Client::DescribeChangeSet(const Context& ctx, const DescribeChangeSetInput& in) const {
  auto page = [&](const std::string& token) -> Result<DescribeChangeSetOutput> {
    QueryParams p;
    AddIf(p, "ChangeSetName", in.ChangeSetName);
    AddIf(p, "StackName", in.StackName);
    AddIf(p, "NextToken", token);
    auto ans = CallQuery(c_, ctx, "DescribeChangeSet", kVersion, std::move(p));
    if (!ans) return Fail(ans.error());
    return DecodeDescribeChangeSet((*ans)->result);
  };
  auto first = page(in.NextToken);
  if (!first || !in.NextToken.empty()) return first;
  // Without a token the caller gets every change: follow the pages.
  for (int pages = 1; !first->NextToken.empty() && pages < 1000; ++pages) {
    auto next = page(first->NextToken);
    if (!next) return Fail(next.error());
    if (next->NextToken == first->NextToken) break;
    for (auto& c : next->Changes) first->Changes.push_back(std::move(c));
    first->NextToken = next->NextToken;
  }
  return first;
}

Result<ExecuteChangeSetOutput> Client::ExecuteChangeSet(const Context& ctx, const ExecuteChangeSetInput& in) const {
  QueryParams p;
  AddIf(p, "ChangeSetName", in.ChangeSetName);
  AddIf(p, "StackName", in.StackName);
  auto ans = CallQuery(c_, ctx, "ExecuteChangeSet", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  return ExecuteChangeSetOutput{};
}

Result<DeleteStackOutput> Client::DeleteStack(const Context& ctx, const DeleteStackInput& in) const {
  QueryParams p;
  AddIf(p, "StackName", in.StackName);
  AddIf(p, "RoleARN", in.RoleARN);
  auto ans = CallQuery(c_, ctx, "DeleteStack", kVersion, std::move(p));
  if (!ans) return Fail(ans.error());
  return DeleteStackOutput{(*ans)->request_id};
}

}  // namespace vx::aws::cloudformation
