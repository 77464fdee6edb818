#include "lib/keyring/keyring.h"

#include <fmt/format.h>

#include "lib/keyring/backends.h"

namespace vx::keyring {

namespace internal {

std::string EscapeName(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    bool keep = std::isalnum(c) || c == '_' || ((c == '-' || c == '.') && i > 0);
    if (keep) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string Or(const std::string& v, const std::string& fallback) { return v.empty() ? fallback : v; }

void Debugf(const Config& cfg, const std::string& line) {
  if (cfg.debug && cfg.debug_sink) cfg.debug_sink("[keyring] " + line);
}

}  // namespace internal

namespace {
struct UnlockMark : ErrorPayload {};
}  // namespace

Error UnlockFailure(Error cause) {
  static const auto mark = std::make_shared<const UnlockMark>();
  return cause.WithPayload(mark);
}

bool IsUnlockFailure(const Error& e) { return e.As<UnlockMark>() != nullptr; }

const std::vector<std::string>& AllBackends() {
  static const std::vector<std::string> all{std::string(kWinCred), std::string(kKeychain), std::string(kSecretService),
                                            std::string(kKWallet), std::string(kKeyCtl),   std::string(kPass),
                                            std::string(kFile)};
  return all;
}

std::vector<std::string> AvailableBackends(const Config& cfg) {
  std::vector<std::string> out;
  if (internal::SecretServiceAvailable()) out.emplace_back(kSecretService);
  if (internal::KWalletAvailable()) out.emplace_back(kKWallet);
  if (internal::KeyCtlAvailable()) out.emplace_back(kKeyCtl);
  if (internal::PassAvailable(cfg)) out.emplace_back(kPass);
  out.emplace_back(kFile);
  return out;
}

Result<std::unique_ptr<Keyring>> Open(const Config& cfg) {
  std::vector<std::string> names = cfg.allowed_backends.empty() ? AvailableBackends(cfg) : cfg.allowed_backends;
  internal::Debugf(cfg, fmt::format("Considering backends: [{}]", fmt::join(names, " ")));
  std::vector<std::string> reasons;
  for (const auto& name : names) {
    Result<std::unique_ptr<Keyring>> kr = Fail("");
    if (name == kSecretService) kr = internal::OpenSecretService(cfg);
    else if (name == kKWallet) kr = internal::OpenKWallet(cfg);
    else if (name == kKeyCtl) kr = internal::OpenKeyCtl(cfg);
    else if (name == kPass) kr = internal::OpenPass(cfg);
    else if (name == kFile) kr = internal::OpenFile(cfg);
    else if (name == kWinCred || name == kKeychain) kr = Fail("not available on this platform");
    else kr = Fail("unknown keyring backend");
    if (kr) {
      internal::Debugf(cfg, "Opened backend " + name);
      return kr;
    }
    internal::Debugf(cfg, fmt::format("Failed backend {}: {}", name, kr.error().Text()));
    reasons.push_back(fmt::format("{}: {}", name, kr.error().Text()));
  }
  if (reasons.empty()) return Fail("no keyring backend is allowed");
  return Fail(fmt::format("no keyring backend could be opened ({})", fmt::join(reasons, "; ")));
}

}  // namespace vx::keyring
