// The wire protocols of the services: query requests with XML answers
// (CloudFormation, STS, IAM) and JSON 1.1 (Organizations, SSO Admin, SSM,
// CloudWatch Logs), with strict decoding helpers: a malformed answer or a
// value of the wrong type is an error naming the operation and the field.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/aws/client.h"

namespace vx::aws {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// An XML answer: the document and its <ActionResult> element (an empty node
// when the answer has none).
struct XmlAnswer {
  pugi::xml_document doc;
  pugi::xml_node result;
  std::string request_id;
};

// Decodes a query-protocol answer body; exposed for tests and fuzzing.
Result<std::shared_ptr<XmlAnswer>> ParseQueryAnswer(std::string_view body, std::string_view action);
ApiError ParseXmlError(const http::Response& resp);

Result<std::shared_ptr<XmlAnswer>> CallQuery(const ServiceClient& client, const Context& ctx, std::string_view action,
                                             std::string_view version, QueryParams params, bool anonymous = false);

// XML field access: the text of a child element ("" when absent).
std::string XmlText(pugi::xml_node parent, const char* name);

// Collects the first decoding problem of one answer.
class DecodeErrors {
 public:
  explicit DecodeErrors(std::string what) : what_(std::move(what)) {}
  void Add(const std::string& field, const std::string& problem) {
    if (first_.empty()) first_ = field + ": " + problem;
  }
  bool Ok() const { return first_.empty(); }
  Error ToError() const { return Error("decoding " + what_ + " answer: " + first_); }

 private:
  std::string what_;
  std::string first_;
};

bool XmlBool(pugi::xml_node parent, const char* name, DecodeErrors& errs);

// JSON 1.1: POST "/" with X-Amz-Target "<prefix>.<operation>".
Result<nlohmann::json> ParseJsonAnswer(std::string_view body);
ApiError ParseJsonError(const http::Response& resp);
Result<nlohmann::json> CallJson(const ServiceClient& client, const Context& ctx, std::string_view target_prefix,
                                std::string_view operation, const nlohmann::json& body);
// Sends a prepared request whose answer and errors are JSON (JSON 1.1 and the
// SSO REST services) and decodes the answer object.
Result<nlohmann::json> CallForJson(const ServiceClient& client, const Context& ctx, http::Request req,
                                   std::string_view operation, bool anonymous = false);

// Strict reads of a JSON object: absent or null gives the empty value, a
// value of another type records an error.
class JsonFields {
 public:
  JsonFields(const nlohmann::json& j, std::string path, DecodeErrors& errs);
  std::string Str(const char* key) const;
  int64_t Int(const char* key) const;
  double Num(const char* key) const;
  bool Bool(const char* key) const;
  // Elements of a list (empty when absent).
  std::vector<JsonFields> List(const char* key) const;
  JsonFields Obj(const char* key) const;
  const nlohmann::json* Raw(const char* key) const;
  const std::string& path() const { return path_; }

 private:
  const nlohmann::json* Get(const char* key, nlohmann::json::value_t want, const char* kind) const;
  const nlohmann::json* j_;
  std::string path_;
  DecodeErrors* errs_;
};

}  // namespace vx::aws
