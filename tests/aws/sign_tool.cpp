// Signs the requests described on standard input (a JSON list) with
// lib/aws's SigV4 and prints, per request, the Authorization header or the
// presigned URL, for comparison with other implementations.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "lib/aws/sigv4.h"
#include "lib/aws/timeutil.h"
#include "lib/aws/uri.h"

using nlohmann::json;
using namespace vx;
using namespace vx::aws;

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  json cases = json::parse(text);
  json out = json::array();
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> q;
    for (const auto& kv : c.value("query", json::array())) q.emplace_back(kv[0], kv[1]);
    http::Request req;
    req.method = c.value("method", "GET");
    req.url = c.value("protocol", "https") + std::string("://") + c["host"].get<std::string>() + c.value("path", "/") +
              (q.empty() ? "" : "?" + BuildQuery(q));
    for (const auto& kv : c.value("headers", json::array())) req.headers.Add(kv[0], kv[1]);
    req.body = c.value("body", "");
    Credentials creds{c["accessKeyId"], c["secretAccessKey"], c.value("sessionToken", ""), std::nullopt, "test"};
    SigningParams p;
    p.service = c["service"];
    p.region = c["region"];
    p.time = *ParseIsoTime(c["time"].get<std::string>());
    p.s3_path = c.value("s3", false);
    p.payload_hash = c.value("payloadHash", "");
    p.content_sha256_header = c.value("contentSha256Header", false);
    json r = {{"name", c.value("name", "")}};
    SigningParts parts;
    if (c.contains("presignExpires")) {
      auto url = PresignUrl(req, creds, p, std::chrono::seconds(c["presignExpires"].get<int>()), &parts);
      if (!url) r["error"] = url.error().Text();
      else r["url"] = *url;
    } else {
      auto signed_ = SignRequest(req, creds, p);
      if (!signed_) r["error"] = signed_.error().Text();
      else {
        parts = *signed_;
        r["authorization"] = req.headers.Get("authorization");
      }
    }
    r["canonical"] = parts.canonical_request;
    out.push_back(r);
  }
  std::cout << out.dump(1) << "\n";
}
