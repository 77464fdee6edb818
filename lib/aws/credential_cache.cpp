#include "lib/aws/credential_cache.h"

#include <filesystem>

#include "lib/aws/crypto.h"
#include "lib/aws/timeutil.h"
#include "lib/base/files.h"
#include "lib/json/record.h"

namespace vx::aws {

namespace {
// Refreshed this long before they expire, as the AWS CLI does.
constexpr auto kEarly = std::chrono::minutes(15);

// The file, keys in the order they have always been written. It is read
// leniently: what is missing or of another type makes the file unusable,
// never an error.
struct CachedKeys {
  std::string access_key_id, expiration, secret_access_key, session_token;
};
struct CacheFile {
  CachedKeys credentials;
};
constexpr auto FieldsOf(const CachedKeys*) {
  using json::Field;
  return std::tuple{Field("AccessKeyId", &CachedKeys::access_key_id), Field("Expiration", &CachedKeys::expiration),
                    Field("SecretAccessKey", &CachedKeys::secret_access_key),
                    Field("SessionToken", &CachedKeys::session_token)};
}
constexpr auto FieldsOf(const CacheFile*) { return std::tuple{json::Field("Credentials", &CacheFile::credentials)}; }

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
  // Only a file this user alone can have written: credentials planted by
  // someone else are never used.
  auto text = ReadOwnFile(path);
  if (!text) return std::nullopt;
  CacheFile file;
  json::DecodeInto(nlohmann::json::parse(*text, nullptr, false), file, json::kLenient);
  const CachedKeys& k = file.credentials;
  Credentials out{k.access_key_id, k.secret_access_key, k.session_token, std::nullopt, ""};
  auto exp = ParseIsoTime(k.expiration);
  if (!out.HasKeys() || !exp || clock.Now() >= *exp - kEarly) return std::nullopt;
  out.expires = *exp;
  return out;
}

void WriteCachedCredentials(const std::string& path, const Credentials& c,
                            const std::function<void(const std::string&)>& debug) {
  if (!c.expires) return;
  CacheFile file{{c.access_key_id, FormatIsoTime(*c.expires), c.secret_access_key, c.session_token}};
  std::string dir = std::filesystem::path(path).parent_path().string();
  Status st = MakePrivateDir(dir);
  if (st) st = WriteFileAtomic(path, json::Encode(file), LinkMode::kReplace);
  if (!st && debug) debug("aws: could not cache credentials: " + st.error().Text());
}

std::shared_ptr<CredentialsProvider> NewFileCachedProvider(std::shared_ptr<CredentialsProvider> inner, std::string path,
                                                           std::string source, Clock* clock,
                                                           std::function<void(const std::string&)> debug) {
  return std::make_shared<FileCachedProvider>(std::move(inner), std::move(path), std::move(source), clock,
                                              std::move(debug));
}

}  // namespace vx::aws
