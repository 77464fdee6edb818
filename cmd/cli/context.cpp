#include "cmd/cli/context.h"

#include <cstdlib>

namespace vx::cli {

const FlagValue* CommandContext::Find(const std::string& name) const {
  for (const CommandContext* c = this; c; c = c->parent_.get()) {
    auto it = c->flags_.find(name);
    if (it != c->flags_.end()) return &it->second;
  }
  return nullptr;
}

std::string CommandContext::String(const std::string& name) const {
  auto* f = Find(name);
  return f && !f->values.empty() ? f->values.front() : std::string();
}

bool CommandContext::Bool(const std::string& name) const {
  auto v = String(name);
  return v == "true" || v == "1";
}

int64_t CommandContext::Int(const std::string& name) const {
  auto v = String(name);
  return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

std::vector<std::string> CommandContext::StringSlice(const std::string& name) const {
  auto* f = Find(name);
  return f ? f->values : std::vector<std::string>{};
}

bool CommandContext::IsSet(const std::string& name) const {
  auto* f = Find(name);
  return f && f->set;
}

bool CommandContext::Has(const std::string& name) const { return Find(name) != nullptr; }

}  // namespace vx::cli
