// Provisional: the terminal prompts replace this file.
#include "lib/prompt/prompt.h"

namespace vx::prompt {
Result<std::string> Select(const std::string&, const std::vector<std::string>&, const std::optional<std::string>&) {
  return Fail(ErrNotTerminal);
}
Result<bool> Confirm(const std::string&, bool) { return Fail(ErrNotTerminal); }
Result<std::string> Input(const std::string&, const InputOptions&) { return Fail(ErrNotTerminal); }
Result<std::string> Password(const std::string&) { return Fail(ErrNotTerminal); }
std::optional<std::string> MinLength1(const std::string& s) {
  if (s.empty()) return "value is too short. Min length is 1";
  return std::nullopt;
}
struct Spinner::Impl {};
Spinner::Spinner(std::string) : impl_(nullptr) {}
Spinner::~Spinner() = default;
void Spinner::Start() {}
void Spinner::Stop() {}
void Spinner::SetSuffix(std::string) {}
}  // namespace vx::prompt
