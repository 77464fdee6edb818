#include "cmd/cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "pkg/kubeconfig/yaml_emit.h"
#include "pkg/table/table.h"

namespace vx::cli {

namespace {

kubeconfig::Value ToYAMLValue(const nlohmann::ordered_json& j) {
  using kubeconfig::Value;
  if (j.is_null()) return Value::Null();
  if (j.is_string()) return Value::String(j.get<std::string>());
  if (j.is_boolean()) return Value::Bool(j.get<bool>());
  if (j.is_number()) return Value::Plain(j.dump());
  if (j.is_array()) {
    Value seq = Value::Sequence();
    for (const auto& item : j) seq.items.push_back(ToYAMLValue(item));
    return seq;
  }
  Value map = Value::Mapping();
  for (const auto& [k, v] : j.items()) map.Set(k, ToYAMLValue(v));
  return map;
}

}  // namespace

Result<Output> OutputOf(const CommandContext& c, bool lists) {
  Output o;
  o.no_headers = c.Has("no-headers") && c.Bool("no-headers");
  if (!c.Has("output")) return o;
  const std::string v = c.String("output");
  if (v.empty()) return o;
  if (v == "json") o.format = Format::JSON;
  else if (v == "yaml") o.format = Format::YAML;
  else if (v == "name" && lists) o.format = Format::Name;
  else
    return Fail("invalid value \"" + v + "\" for flag --output: the supported formats are json, yaml" +
                (lists ? ", name" : ""));
  return o;
}

Status WriteStdout(std::string_view text) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) {
    int e = errno ? errno : EIO;
    std::clearerr(stdout);
    return Fail(std::string("writing to standard output: ") + std::strerror(e));
  }
  return Ok();
}

Status PrintJSON(const nlohmann::json& doc) {
  return WriteStdout(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Status PrintJSON(const nlohmann::ordered_json& doc) {
  return WriteStdout(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

Status PrintDocument(const Output& o, const nlohmann::ordered_json& doc) {
  if (o.format != Format::YAML) return PrintJSON(doc);
  // Through JSON first, so that text which is not UTF-8 is mended alike.
  auto mended =
      nlohmann::ordered_json::parse(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return WriteStdout(kubeconfig::EmitYAML(ToYAMLValue(mended)));
}

Status PrintRows(const Output& o, std::ostream& out, const std::vector<std::string>& columns,
                 const std::vector<std::vector<std::string>>& rows) {
  if (o.format == Format::Name) {
    std::string text;
    for (const auto& r : rows) text += (r.empty() ? std::string() : r.front()) + "\n";
    if (&out == &std::cout) return WriteStdout(text);
    out << text;
    out.flush();
    return out ? Ok() : Fail("writing the list failed");
  }
  table::Table t(out);
  if (!o.no_headers) t.Columns(columns);
  for (const auto& r : rows) t.Row(r);
  return t.Flush();
}

}  // namespace vx::cli
