#include "oss/registry/providerregistrysdk/client.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal/build/build.h"
#include "lib/base/files.h"
#include "lib/base/text.h"
#include "lib/http/url.h"
#include "lib/prompt/prompt.h"
#include "pesk/clierr/clierr.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::registry {

namespace {

bool IsJSON(const http::Response& r) { return r.headers.Get("Content-Type").find("json") != std::string::npos; }

Error MissingRecord(const http::Response& r, const char* what) {
  return Error(fmt::format("the Provider Registry answered with status {} and no {}", r.status, what));
}

}  // namespace

Result<http::Response> ErrorHandlingClient::Do(const Context& ctx, http::Request req) {
  auto resp = inner_->Do(ctx, std::move(req));
  if (!resp) return resp;
  if (resp->status < 300) return resp;
  return Fail(
      Error(fmt::format("the Provider Registry returned an error (code {}): {}", resp->status, Excerpt(resp->body)))
          .WithStatus(resp->status));
}

std::string BaseURL() {
  if (auto u = Getenv("VELMORA_PROVIDER_REGISTRY_URL"); !u.empty()) return u;
  return std::string(build::DefaultProviderRegistryURL());
}

Client::Client(std::string base_url, std::shared_ptr<http::Doer> http)
    : base_(http::WithTrailingSlash(std::move(base_url))), http_(std::move(http)) {}

Result<http::Response> Client::Get(const Context& ctx, const std::string& path_and_query) const {
  http::Request req;
  req.url = http::JoinBasePath(base_, path_and_query);
  return http_->Do(ctx, std::move(req));
}

Result<ListProvidersResponse> Client::ListAllProviders(const Context& ctx, bool with_dev) const {
  auto resp = Get(ctx, std::string("/v1alpha1/providers?withDev=") + (with_dev ? "true" : "false"));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200 || !IsJSON(*resp)) return Fail(MissingRecord(*resp, "provider list"));
  return DecodeListProviders(resp->body);
}

Result<ProviderDetail> Client::GetProvider(const Context& ctx, const std::string& publisher, const std::string& name,
                                           const std::string& version) const {
  auto resp = Get(ctx, "/v1alpha1/providers/" + http::PathEscape(publisher) + "/" + http::PathEscape(name) + "/" +
                           http::PathEscape(version));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200 || !IsJSON(*resp)) return Fail(MissingRecord(*resp, "provider"));
  return DecodeProviderDetail(resp->body);
}

Result<std::shared_ptr<Client>> NewClient(const Context&) {
  std::string base = BaseURL();
  pesk::Debugw("configuring provider registry client", "url", base);
  if (auto u = http::ParseURL(base); !u) return Fail(u.error());
  return std::make_shared<Client>(base, std::make_shared<ErrorHandlingClient>(http::DefaultClient()));
}

void SortVersionsDescending(std::vector<ProviderDetail>& versions) {
  std::stable_sort(versions.begin(), versions.end(),
                   [](const ProviderDetail& a, const ProviderDetail& b) { return a.version > b.version; });
}

SelectFunc TerminalSelect() {
  return [](const std::string& m, const std::vector<std::string>& o, const std::optional<std::string>& d) {
    return prompt::Select(m, o, d);
  };
}

Result<ProviderDetail> PromptForProviderVersion(const Context& ctx, const Client& c, const SelectFunc& select) {
  auto list = c.ListAllProviders(ctx, false);
  if (!list) return Fail(list.error());
  std::vector<std::string> keys;
  std::map<std::string, std::vector<ProviderDetail>> groups;
  for (const auto& p : list->providers) {
    std::string key = p.publisher + "/" + p.name;
    if (!groups.count(key)) keys.push_back(key);
    groups[key].push_back(p);
  }
  for (auto& [k, v] : groups) SortVersionsDescending(v);
  auto chosen = select("Select a Provider", keys, std::nullopt);
  if (!chosen) return Fail(chosen.error());
  auto& versions = groups[*chosen];
  std::vector<std::string> texts;
  for (const auto& v : versions) texts.push_back(v.version);
  std::optional<std::string> def;
  if (!texts.empty()) def = texts.front();
  auto version = select("Select the version of the Provider", texts, def);
  if (!version) return Fail(version.error());
  for (const auto& v : versions)
    if (v.version == *version) return v;
  return Fail("no such provider version: " + *version);
}

Result<std::string> PromptForTargetKind(const ProviderDetail& p, const SelectFunc& select) {
  auto kinds = p.schema.Kinds();
  if (kinds.empty())
    return Fail(
        pesk::clierr::New("This Provider doesn't grant access to anything. This is a problem with the Provider "
                          "and should be reported to the Provider developers."));
  if (kinds.size() == 1) {
    pesk::Debugf("This Provider only implements one Kind of target:  %s", kinds[0]);
    return kinds[0];
  }
  return select("Select which Kind of target to use with this provider", kinds, kinds[0]);
}

}  // namespace vx::oss::registry
