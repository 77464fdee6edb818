#include "oss/pkg/authflow/authflow.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "lib/base/secure_random.h"
#include "pesk/pesklog/log.h"

namespace vx::oss::authflow {

namespace {

std::string HTTPDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A form value from the query, else from a form-encoded body.
std::string FormValue(const http::ServerRequest& r, const std::string& name) {
  if (r.query.Has(name)) return r.query.Get(name);
  if (r.method == "POST" &&
      r.headers.Get("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos)
    if (auto v = http::Values::Parse(r.body)) return v->Get(name);
  return "";
}

}  // namespace

void PlainLog(const std::string& text) {
  std::time_t tt = std::time(nullptr);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = buf + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string NewState() {
  unsigned char b[16];
  FillSecureRandom(b, sizeof b);
  unsigned char out[32];
  int n = EVP_EncodeBlock(out, b, sizeof b);
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) {
      std::string v = part.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    pos = end + 1;
  }
  return "";
}

void Routes::Handle(const http::ServerRequest& r, http::ServerResponse& w) {
  if (r.path == "/auth/cognito/login") return Login(w);
  if (r.path == "/auth/cognito/callback") return Callback(r, w);
  w.Text(404, "404 page not found\n");
}

void Routes::Login(http::ServerResponse& w) {
  if (login_served_.exchange(true)) {
    w.Text(409, kSignInInProgress);
    return;
  }
  std::string state = NewState();
  w.headers.Add("Set-Cookie", "oauthstate=" + state + "; Expires=" + HTTPDate(clock_.Now() + std::chrono::minutes(20)));
  w.Redirect(oidc::AuthCodeURL(oauth_, state), 307);
}

void Routes::Callback(const http::ServerRequest& r, http::ServerResponse& w) {
  std::string cookie = CookieValue(r.headers.Get("Cookie"), "oauthstate");
  if (cookie.empty() || FormValue(r, "state") != cookie) {
    PlainLog("invalid oauth state");
    w.Redirect("/", 307);
    return;
  }
  pesk::Debugw("exchanging oauth2 code", "oauth.config",
               pesk::ArgObject{{"ClientID", oauth_.client_id},
                               {"AuthURL", oauth_.endpoint.auth_url},
                               {"TokenURL", oauth_.endpoint.token_url},
                               {"RedirectURL", oauth_.redirect_url},
                               {"Scopes", oauth_.scopes}});
  auto fail = [&](const std::string& text) {
    PlainLog(text);
    if (slot_.Post({Fail(text), dashboard_})) w.Text(500, "there was a problem logging in to Velmora: " + text);
    else w.Text(409, "this login has already ended; run vx oss login again");
  };
  auto token = oidc::Exchange(ctx_, *http_, oauth_, FormValue(r, "code"));
  if (!token) return fail(fmt::format("code exchange error: {}", token.error().Text()));
  std::string id = token->Extra("id_token");
  if (id.empty()) return fail("could not find id_token in authentication response");
  token->access_token = id;
  if (slot_.Post({std::move(*token), dashboard_}))
    w.Text(200, "logged in to Velmora successfully! You can close this window.");
  else w.Text(409, "this login has already ended; run vx oss login again");
}

}  // namespace vx::oss::authflow
