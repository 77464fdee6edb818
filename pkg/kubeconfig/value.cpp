#include "pkg/kubeconfig/value.h"

namespace vx::kubeconfig {

void Value::Set(const std::string& key, Value v) {
  kind = Kind::Mapping;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      items[i] = std::move(v);
      return;
    }
  }
  keys.push_back(key);
  items.push_back(std::move(v));
}

const Value* Value::Find(const std::string& key) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

}  // namespace vx::kubeconfig
