// HTTP header list: keeps order and duplicates, looks names up without
// regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/text.h"

namespace vx::http {

using vx::EqualFold;

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Appends a value (a header may occur several times).
  void Add(std::string name, std::string value);
  // Replaces every value of the name with this one.
  void Set(const std::string& name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  const std::vector<Entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vx::http
