// A log Writer for tests: keeps every line it is given.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pesk/pesklog/log.h"

namespace vx::pesk {

class CaptureWriter : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu);
    lines.emplace_back(line);
  }
  // Everything written so far, joined.
  std::string All() {
    std::lock_guard lk(mu);
    std::string s;
    for (auto& l : lines) s += l;
    return s;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

}  // namespace vx::pesk
