// The Prometheus text exposition format (version 0.0.4): families written
// one after another, each a HELP and a TYPE line followed by its samples.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vx::worker::metrics {

// The media type a scraper expects for this format.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { Counter, Gauge };

struct Label {
  std::string_view name;
  std::string_view value;
};

class PrometheusText {
 public:
  // Starts a family; its samples follow. The name of a counter ends in
  // "_total" and is also the name of its samples.
  void Family(std::string_view name, MetricType type, std::string_view help);
  void Sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, int64_t value);
  // NaN and the infinities are written as the format spells them.
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void SampleHead(std::string_view name, std::initializer_list<Label> labels);
  std::string out_;
};

// Label values escape backslash, double quote and line feed; HELP texts
// backslash and line feed.
std::string EscapeLabelValue(std::string_view v);
std::string EscapeHelp(std::string_view v);

}  // namespace vx::worker::metrics
