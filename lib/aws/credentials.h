// AWS credentials and the providers that obtain them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/error.h"

namespace vx::aws {

// Keys are secrets: never log or print them.
struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};
  std::optional<std::chrono::system_clock::time_point> expires{};
  std::string source{};  // where they came from, for messages: "environment", "profile dev" ...

  bool HasKeys() const { return !access_key_id.empty() && !secret_access_key.empty(); }
};

inline const Sentinel ErrNoCredentials{"no AWS credentials found"};

// Asks for the current code of an MFA device; the argument is the prompt.
using MfaCodeReader = std::function<Result<std::string>(const std::string& message)>;

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual Result<Credentials> Retrieve(const Context& ctx) = 0;
};

// Fixed credentials.
class StaticCredentialsProvider : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials c) : creds_(std::move(c)) {}
  Result<Credentials> Retrieve(const Context&) override { return creds_; }

 private:
  Credentials creds_{};
};

// Wraps a provider: reuses its credentials until fifteen minutes before they
// expire, so one command fetches temporary credentials once. Within those
// fifteen minutes it fetches again once; if that fails, or gives credentials
// that are as short-lived, the ones in hand serve until they expire. An
// answer that has already expired is refused. Thread-safe.
class CachingCredentialsProvider : public CredentialsProvider {
 public:
  CachingCredentialsProvider(std::shared_ptr<CredentialsProvider> inner, Clock* clock = &SystemClock())
      : inner_(std::move(inner)), clock_(clock) {}
  Result<Credentials> Retrieve(const Context& ctx) override;

 private:
  std::shared_ptr<CredentialsProvider> inner_{};
  Clock* clock_;
  std::mutex mu_{};
  std::optional<Credentials> cached_{};
  bool refreshed_in_margin_ = false;  // the cached ones were fetched, or kept, in the margin
};

}  // namespace vx::aws
