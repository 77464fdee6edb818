// Test helper: collects log entries instead of printing them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pesk/pesklog/log.h"

namespace vx::worker {

class LogCapture {
 public:
  struct Line {
    pesk::Level level;
    std::string message;
    std::vector<pesk::Field> fields;
  };
  LogCapture() : sink_(std::make_shared<Sink>()), restore_(pesk::ReplaceGlobals(sink_)) {}
  ~LogCapture() { restore_(); }

  std::vector<Line> Lines() const {
    std::lock_guard lk(sink_->mu);
    return sink_->lines;
  }
  std::vector<std::string> Messages(pesk::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : Lines())
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& l : Lines()) out.push_back(l.message);
    return out;
  }

 private:
  struct Sink : pesk::Logger {
    void Write(const pesk::Entry& e) override {
      std::lock_guard lk(mu);
      lines.push_back({e.level, e.message, e.fields});
    }
    mutable std::mutex mu;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
  std::function<void()> restore_;
};

}  // namespace vx::worker
