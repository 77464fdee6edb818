#include "worker/metrics/prometheus_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vx::worker::metrics {
namespace {

TEST(PrometheusText, Escaping) {
  struct Case {
    std::string in, label, help;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(EscapeHelp(c.in), c.help) << c.in;
  }
}

TEST(PrometheusText, FamiliesAndSamples) {
  PrometheusText t;
  t.Family("x_requests_total", MetricType::Counter, "Requests\nserved.");
  t.Sample("x_requests_total", {}, uint64_t{18446744073709551615u});
  t.Sample("x_requests_total", {{"code", "2xx"}, {"path", "/a\"b"}}, uint64_t{3});
  t.Family("x_level", MetricType::Gauge, "Level.");
  t.Sample("x_level", {}, int64_t{-2});
  t.Sample("x_level", {{"k", "v"}}, 0.25);
  t.Sample("x_level", {{"k", "nan"}}, std::numeric_limits<double>::quiet_NaN());
  t.Sample("x_level", {{"k", "inf"}}, std::numeric_limits<double>::infinity());
  t.Sample("x_level", {{"k", "-inf"}}, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(t.Text(),
            "# HELP x_requests_total Requests\\nserved.\n"
            "# TYPE x_requests_total counter\n"
            "x_requests_total 18446744073709551615\n"
            "x_requests_total{code=\"2xx\",path=\"/a\\\"b\"} 3\n"
            "# HELP x_level Level.\n"
            "# TYPE x_level gauge\n"
            "x_level -2\n"
            "x_level{k=\"v\"} 0.25\n"
            "x_level{k=\"nan\"} NaN\n"
            "x_level{k=\"inf\"} +Inf\n"
            "x_level{k=\"-inf\"} -Inf\n");
}

}  // namespace
}  // namespace vx::worker::metrics
