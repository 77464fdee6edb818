// Compact JWS (signed JWT) parsing and signature checks against a JSON Web
// Key Set, over OpenSSL 3: RS256/384/512, PS256/384/512, ES256/384/512 and
// EdDSA (Ed25519).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace vx::oidc {

Result<std::string> Base64URLDecode(std::string_view in);
std::string Base64URLEncode(std::string_view in);

// The header fields the verifier reads; a field of another type reads as
// empty.
struct JOSEHeader {
  std::string alg;
  std::string kid;
};

struct JWS {
  JOSEHeader header;
  nlohmann::json payload;     // the claims (a JSON object)
  std::string signing_input;  // header.payload as sent
  std::string signature;      // raw bytes
};

// Splits and decodes a compact JWS whose payload is a JSON object.
Result<JWS> ParseJWS(std::string_view compact);

// One public key of a key set.
struct JWK {
  std::string kid;
  std::string kty;            // RSA, EC, OKP
  std::string alg;            // may be empty
  std::string use;            // may be empty
  std::shared_ptr<void> key;  // EVP_PKEY*
};

// Parses a JWKS document; keys that are not usable public signing keys are
// skipped.
Result<std::vector<JWK>> ParseJWKS(std::string_view json);

// Checks the signature of `jws` with `key` for the header's algorithm.
Status VerifySignature(const JWS& jws, const JWK& key);

}  // namespace vx::oidc
