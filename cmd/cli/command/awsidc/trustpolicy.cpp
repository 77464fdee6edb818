#include "cmd/cli/command/awsidc/trustpolicy.h"

#include <fmt/format.h>

#include "lib/aws/client.h"
#include "pesk/pesklog/log.h"
#include "stackdeploy/deployer/deployer.h"
#include "lib/base/text.h"

namespace vx::cmd::awsidc {

namespace {

// Line and column (1-based) of a byte offset, as template errors give them.
std::pair<int, int> Position(std::string_view text, size_t offset) {
  int line = 1, col = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

std::string EscapeYAMLDoubleQuoted(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    // Unicode line breaks YAML would fold: NEL, LINE and PARAGRAPH SEPARATOR.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

Result<std::string> RenderTemplate(std::string_view name, std::string_view tmpl,
                                   const std::map<std::string, std::string>& data) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) {
      out += tmpl.substr(pos);
      return out;
    }
    out += tmpl.substr(pos, open - pos);
    size_t close = tmpl.find("}}", open + 2);
    auto [line, col] = Position(tmpl, open);
    if (close == std::string_view::npos) return Fail(fmt::format("template: {}:{}: unclosed action", name, line));
    std::string action(Trim(tmpl.substr(open + 2, close - open - 2), " \t\r\n"));
    if (action.size() < 2 || action[0] != '.' || action.find_first_of(" .", 1) != std::string::npos)
      return Fail(fmt::format("template: {}:{}: unsupported action {{{{{}}}}}", name, line, action));
    std::string key = action.substr(1);
    auto it = data.find(key);
    if (it == data.end())
      return Fail(fmt::format("template: {}:{}:{}: executing \"{}\" at <{}>: map has no entry for key \"{}\"", name,
                              line, col + 3, name, action, key));
    out += EscapeYAMLDoubleQuoted(it->second);
    pos = close + 2;
  }
}

CloudformationOption WithStackNameSuffix(std::string suffix) {
  return [suffix = std::move(suffix)](CloudformationOpts& o) { o.StackNameSuffix = suffix; };
}

TrustPolicyCloudformation NewTrustPolicyCloudformation(std::string principal, std::string external_id,
                                                       const std::vector<CloudformationOption>& opts,
                                                       const aws::Config& cfg) {
  CloudformationOpts o;
  for (const auto& f : opts) f(o);
  TrustPolicyCloudformation t;
  t.StackName = std::string(kTrustPolicyStackName) + o.StackNameSuffix;
  t.VelmoraCloudPrincipal = std::move(principal);
  t.ExternalID = std::move(external_id);
  t.CfnClient = stackdeploy::cfn::NewAPI(cfg);
  t.AwsCfg = cfg;
  return t;
}

Result<std::string> TrustPolicyCloudformation::getTemplate() const {
  if (VelmoraCloudPrincipal.empty()) return Fail("velmora principle cannot be empty");
  return RenderTemplate("cloudformation_template", TrustPolicyTemplateResource(),
                        {{"VelmoraPrinciple", VelmoraCloudPrincipal}, {"ExternalID", ExternalID}});
}

Status TrustPolicyCloudformation::DeployStack(const Context& ctx) const {
  auto tmpl = getTemplate();
  if (!tmpl) return Fail(tmpl.error());
  auto d = stackdeploy::deployer::Deployer(CfnClient);
  // A rollback leaves the old role (or none) in place: register and
  // update-role must not go on as if the stack were deployed.
  auto res = d.Deploy(ctx, {.Template = *tmpl, .StackName = StackName, .Confirm = false});
  if (!res) return Fail(res.error());
  return stackdeploy::deployer::RequireDeployed(*res, StackName);
}

Result<std::string> TrustPolicyCloudformation::GetRoleARN(const Context& ctx) const {
  stackdeploy::cfn::API& api = *CfnClient;
  Result<aws::cloudformation::Stack> stack = Fail(ErrStackNotYetDeployed);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0)
      if (auto st = clock->Sleep(ctx, std::chrono::seconds(1)); !st) return Fail(st.error());
    auto out = api.DescribeStacks(ctx, {.StackName = StackName});
    if (!out) {
      if (aws::IsErrorCode(out.error(), "ValidationError")) {
        stack = Fail(ErrStackNotYetDeployed);
        continue;
      }
      return Fail(out.error());
    }
    if (out->Stacks.size() != 1) return Fail(fmt::format("expected 1 stack but got {}", out->Stacks.size()));
    stack = out->Stacks.front();
    break;
  }
  if (!stack) return Fail(stack.error());
  for (const auto& o : stack->Outputs)
    if (o.OutputKey == "RoleARN") return o.OutputValue;
  return Fail("cloudformation describe stack output didn't return RoleARN");
}

Status TrustPolicyCloudformation::DeleteStack(const Context& ctx) const {
  auto d = stackdeploy::deployer::Deployer(CfnClient);
  auto res = d.Delete(ctx, StackName, "");
  if (!res) return Fail(res.error());
  pesk::Infof("completed with status: %s", res->FinalStatus);
  return Ok();
}

}  // namespace vx::cmd::awsidc
