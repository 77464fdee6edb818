#include "lib/aws/sigv4.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "lib/aws/crypto.h"
#include "lib/aws/uri.h"
#include "lib/http/url.h"
#include "lib/base/text.h"
#include "lib/base/timefmt.h"

namespace vx::aws {

namespace {

// Headers that proxies or the transport may change; signing them would
// break the signature on the way.
const std::set<std::string, std::less<>> kUnsigned = {
    "authorization", "cache-control",     "connection", "expect",     "from",
    "keep-alive",    "max-forwards",      "pragma",     "referer",    "te",
    "trailer",       "transfer-encoding", "upgrade",    "user-agent", "x-amzn-trace-id"};

// Proxy and browser-controlled headers are never signed either.
bool Signable(const std::string& lower) {
  return !kUnsigned.count(lower) && !lower.starts_with("proxy-") && !lower.starts_with("sec-");
}

// Trims and collapses runs of blanks, as the canonical form asks.
std::string CanonicalHeaderValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Removes "." and ".." segments and empty segments (RFC 3986 style), keeping
// a trailing slash.
std::string NormalizePath(std::string_view path) {
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  std::string out = "/";
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back('/');
    out += segs[i];
  }
  bool trailing = path.size() > 1 && path.back() == '/';
  if (trailing && out.size() > 1) out.push_back('/');
  return out;
}

std::string CanonicalPath(std::string_view path, bool s3) {
  if (path.empty()) return "/";
  if (s3) return std::string(path);
  return UriEncode(NormalizePath(path), false);
}

std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (auto& [k, v] : ParseQuery(query)) encoded.emplace_back(UriEncode(k), UriEncode(v));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (auto& [k, v] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += k + "=" + v;
  }
  return out;
}

struct Canonical {
  std::string request;
  std::string signed_headers;
};

Result<http::URL> ParseRequestUrl(const std::string& text) {
  auto u = http::ParseURL(text);
  if (!u) return Fail(u.error());
  if (u->scheme != "http" && u->scheme != "https")
    return Fail("invalid URL \"" + text + "\": unsupported scheme " + u->scheme);
  if (u->path.empty()) u->path = "/";
  u->fragment.clear();
  return u;
}

Canonical BuildCanonical(const std::string& method, const http::URL& url, const http::Headers& headers,
                         const std::string& payload_hash, bool s3) {
  std::map<std::string, std::vector<std::string>> h;
  for (const auto& [name, value] : headers.Entries()) {
    std::string n = ToLower(name);
    if (!Signable(n)) continue;
    h[n].push_back(CanonicalHeaderValue(value));
  }
  std::string canon_headers, signed_headers;
  for (const auto& [name, values] : h) {
    canon_headers += name + ":";
    for (size_t i = 0; i < values.size(); ++i) canon_headers += (i ? "," : "") + values[i];
    canon_headers += "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
  }
  Canonical c;
  c.signed_headers = signed_headers;
  c.request = method + "\n" + CanonicalPath(url.path, s3) + "\n" + CanonicalQuery(url.raw_query) + "\n" +
              canon_headers + "\n" + signed_headers + "\n" + payload_hash;
  return c;
}

std::string Scope(const std::string& date, const SigningParams& p) {
  return date + "/" + p.region + "/" + p.service + "/aws4_request";
}

std::string Signature(const Credentials& creds, const std::string& date, const SigningParams& p,
                      const std::string& string_to_sign) {
  std::string k = HmacSha256("AWS4" + creds.secret_access_key, date);
  k = HmacSha256(k, p.region);
  k = HmacSha256(k, p.service);
  k = HmacSha256(k, "aws4_request");
  return HexEncode(HmacSha256(k, string_to_sign));
}

// The string to sign over a canonical request, and its signature.
SigningParts SignCanonical(const Canonical& c, const Credentials& creds, const std::string& amz_date,
                           const std::string& date, const SigningParams& p) {
  SigningParts parts;
  parts.canonical_request = c.request;
  parts.signed_headers = c.signed_headers;
  parts.string_to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + Scope(date, p) + "\n" + Sha256Hex(c.request);
  parts.signature = Signature(creds, date, p, parts.string_to_sign);
  return parts;
}

Status CheckParams(const Credentials& creds, const SigningParams& p) {
  if (!creds.HasKeys()) return Fail(Error(ErrNoCredentials));
  if (p.region.empty()) return Fail("signing request: missing AWS region");
  if (p.service.empty()) return Fail("signing request: missing service name");
  return Ok();
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point t) {
  return FormatUtcSeconds(std::chrono::system_clock::to_time_t(t), "%Y%m%dT%H%M%SZ");
}

Result<SigningParts> SignRequest(http::Request& req, const Credentials& creds, const SigningParams& p) {
  if (auto st = CheckParams(creds, p); !st) return Fail(st.error());
  auto url = ParseRequestUrl(req.url);
  if (!url) return Fail(url.error());
  std::string amz_date = AmzDate(p.time);
  std::string date = amz_date.substr(0, 8);
  std::string payload = p.payload_hash.empty() ? Sha256Hex(req.body) : p.payload_hash;

  if (req.headers.Get("host").empty()) req.headers.Set("host", url->HostHeader());
  req.headers.Set("x-amz-date", amz_date);
  if (!creds.session_token.empty()) req.headers.Set("x-amz-security-token", creds.session_token);
  if (p.content_sha256_header) req.headers.Set("x-amz-content-sha256", payload);

  Canonical c = BuildCanonical(req.method, *url, req.headers, payload, p.s3_path);
  SigningParts parts = SignCanonical(c, creds, amz_date, date, p);
  req.headers.Set("authorization", "AWS4-HMAC-SHA256 Credential=" + creds.access_key_id + "/" + Scope(date, p) +
                                       ", SignedHeaders=" + c.signed_headers + ", Signature=" + parts.signature);
  return parts;
}

Result<std::string> PresignUrl(const http::Request& req, const Credentials& creds, const SigningParams& p,
                               std::chrono::seconds expires, SigningParts* out_parts) {
  if (auto st = CheckParams(creds, p); !st) return Fail(st.error());
  if (expires.count() < 1 || expires.count() > 7 * 24 * 3600)
    return Fail("presigning: expiry must be between 1 second and 7 days");
  auto url = ParseRequestUrl(req.url);
  if (!url) return Fail(url.error());
  std::string amz_date = AmzDate(p.time);
  std::string date = amz_date.substr(0, 8);

  http::Headers headers = req.headers;
  if (headers.Get("host").empty()) headers.Set("host", url->HostHeader());
  std::string signed_headers;
  {
    std::set<std::string> names;
    for (const auto& [n, v] : headers.Entries())
      if (Signable(ToLower(n))) names.insert(ToLower(n));
    for (const auto& n : names) signed_headers += (signed_headers.empty() ? "" : ";") + n;
  }
  std::vector<std::pair<std::string, std::string>> q = ParseQuery(url->raw_query);
  q.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  q.emplace_back("X-Amz-Credential", creds.access_key_id + "/" + Scope(date, p));
  q.emplace_back("X-Amz-Date", amz_date);
  q.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  if (!creds.session_token.empty()) q.emplace_back("X-Amz-Security-Token", creds.session_token);
  q.emplace_back("X-Amz-SignedHeaders", signed_headers);
  url->raw_query = BuildQuery(q);

  std::string payload = p.payload_hash.empty() ? std::string(kUnsignedPayload) : p.payload_hash;
  Canonical c = BuildCanonical(req.method, *url, headers, payload, p.s3_path);
  SigningParts parts = SignCanonical(c, creds, amz_date, date, p);
  url->raw_query += "&X-Amz-Signature=" + parts.signature;
  if (out_parts) *out_parts = parts;
  return url->String();
}

}  // namespace vx::aws
