#include "lib/http/headers.h"

#include <algorithm>

namespace vx::http {

void Headers::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(const std::string& name, std::string value) {
  Del(name);
  entries_.emplace_back(name, std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& e : entries_)
    if (EqualFold(e.first, name)) return e.second;
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (EqualFold(e.first, name)) out.push_back(e.second);
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return EqualFold(e.first, name); });
}

}  // namespace vx::http
