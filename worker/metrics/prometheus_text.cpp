#include "worker/metrics/prometheus_text.h"

#include <cmath>

#include <fmt/format.h>

namespace vx::worker::metrics {

namespace {

std::string Escape(std::string_view v, bool quote) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && quote) out += "\\\"";
    else out += c;
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view v) { return Escape(v, true); }
std::string EscapeHelp(std::string_view v) { return Escape(v, false); }

void PrometheusText::Family(std::string_view name, MetricType type, std::string_view help) {
  fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, EscapeHelp(help), name,
                 type == MetricType::Counter ? "counter" : "gauge");
}

void PrometheusText::SampleHead(std::string_view name, std::initializer_list<Label> labels) {
  out_ += name;
  if (labels.size() == 0) {
    out_ += ' ';
    return;
  }
  char sep = '{';
  for (const auto& l : labels) {
    out_ += sep;
    out_ += l.name;
    out_ += "=\"";
    out_ += EscapeLabelValue(l.value);
    out_ += '"';
    sep = ',';
  }
  out_ += "} ";
}

void PrometheusText::Sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value) {
  SampleHead(name, labels);
  fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

void PrometheusText::Sample(std::string_view name, std::initializer_list<Label> labels, int64_t value) {
  SampleHead(name, labels);
  fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

void PrometheusText::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  SampleHead(name, labels);
  if (std::isnan(value)) out_ += "NaN\n";
  else if (std::isinf(value)) out_ += value > 0 ? "+Inf\n" : "-Inf\n";
  else fmt::format_to(std::back_inserter(out_), "{}\n", value);
}

}  // namespace vx::worker::metrics
