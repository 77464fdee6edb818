// The OAuth 2.0 device authorization grant (RFC 8628): the client asks the
// provider's device authorization endpoint for a device code and a user
// code, the user enters the user code at the verification address on any
// device, and the client polls the token endpoint until the user has
// approved, honouring the provider's interval and its slow_down answers,
// and gives up when the codes expire.
#pragma once

#include <chrono>
#include <string>

#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/http/client.h"
#include "lib/oauth2/token.h"
#include "lib/oidc/oauth2.h"

namespace vx::oidc {

inline constexpr char kDeviceCodeGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

struct DeviceAuthorization {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // with the user code in it; may be empty
  std::chrono::seconds expires_in{0};
  std::chrono::seconds interval{5};  // RFC 8628 3.2: 5 s when the provider names none
};

// POSTs client_id (and the client's authentication) and the scopes to the
// device authorization endpoint and decodes its answer.
Result<DeviceAuthorization> RequestDeviceCode(const Context& ctx, http::Doer& http, const Config& cfg,
                                              const std::string& device_endpoint,
                                              std::chrono::milliseconds timeout = {});

// Polls the token endpoint, first after one interval: "authorization_pending"
// waits another interval, "slow_down" adds 5 seconds to it for this and
// every later wait; "access_denied" and "expired_token", and the codes'
// expiry on the clock, end with an error.
Result<oauth2::Token> PollDeviceToken(const Context& ctx, http::Doer& http, const Config& cfg,
                                      const DeviceAuthorization& auth, Clock& clock,
                                      std::chrono::milliseconds timeout = {});

// Decodes a device authorization answer (exposed for the fuzzer and tests).
Result<DeviceAuthorization> ParseDeviceAuthorization(std::string_view json);

}  // namespace vx::oidc
