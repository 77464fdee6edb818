#include "lib/aws/credential_cache.h"

#include <filesystem>

#include "lib/aws/crypto.h"
#include "lib/aws/timeutil.h"
#include "lib/base/files.h"

namespace vx::aws {

namespace {
constexpr auto kEarly = std::chrono::minutes(5);

class FileCachedProvider : public CredentialsProvider {
 public:
  FileCachedProvider(std::shared_ptr<CredentialsProvider> inner, std::string path, std::string source, Clock* clock,
                     std::function<void(const std::string&)> debug)
      : inner_(std::move(inner)),
        path_(std::move(path)),
        source_(std::move(source)),
        clock_(clock),
        debug_(std::move(debug)) {}

  Result<Credentials> Retrieve(const Context& ctx) override {
    if (auto cached = ReadCachedCredentials(path_, *clock_)) {
      if (debug_) debug_("aws: using cached credentials " + path_);
      cached->source = source_;
      return *cached;
    }
    auto c = inner_->Retrieve(ctx);
    if (c) WriteCachedCredentials(path_, *c, debug_);
    return c;
  }

 private:
  std::shared_ptr<CredentialsProvider> inner_;
  std::string path_, source_;
  Clock* clock_;
  std::function<void(const std::string&)> debug_;
};
}  // namespace

std::string DefaultCredentialCacheDir() { return ExpandHome("~/.aws/vx/cache"); }

std::string CredentialCachePath(const std::string& dir, const nlohmann::json& key) {
  return dir + "/" + Sha1Hex(key.dump()) + ".json";
}

std::optional<Credentials> ReadCachedCredentials(const std::string& path, const Clock& clock) {
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("Credentials") || !j["Credentials"].is_object())
    return std::nullopt;
  const auto& c = j["Credentials"];
  auto str = [&](const char* k) { return c.contains(k) && c[k].is_string() ? c[k].get<std::string>() : ""; };
  Credentials out{str("AccessKeyId"), str("SecretAccessKey"), str("SessionToken"), std::nullopt, ""};
  auto exp = ParseIsoTime(str("Expiration"));
  if (!out.HasKeys() || !exp || clock.Now() >= *exp - kEarly) return std::nullopt;
  out.expires = *exp;
  return out;
}

void WriteCachedCredentials(const std::string& path, const Credentials& c,
                            const std::function<void(const std::string&)>& debug) {
  if (!c.expires) return;
  nlohmann::json j = {{"Credentials",
                       {{"AccessKeyId", c.access_key_id},
                        {"SecretAccessKey", c.secret_access_key},
                        {"SessionToken", c.session_token},
                        {"Expiration", FormatIsoTime(*c.expires)}}}};
  std::string dir = std::filesystem::path(path).parent_path().string();
  Status st = MakeDirs(dir, 0700);
  if (st) st = WriteFileAtomic(path, j.dump(), WriteOptions{0600, false});
  if (!st && debug) debug("aws: could not cache credentials: " + st.error().Text());
}

std::shared_ptr<CredentialsProvider> NewFileCachedProvider(std::shared_ptr<CredentialsProvider> inner, std::string path,
                                                           std::string source, Clock* clock,
                                                           std::function<void(const std::string&)> debug) {
  return std::make_shared<FileCachedProvider>(std::move(inner), std::move(path), std::move(source), clock,
                                              std::move(debug));
}

}  // namespace vx::aws
