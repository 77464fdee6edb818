#include "lib/aws/protocol.h"

#include <charconv>

#include "lib/aws/uri.h"

namespace vx::aws {

namespace {
const nlohmann::json& NullJson() {
  static const nlohmann::json n;
  return n;
}

// Service error codes sometimes come as "namespace#Code" or "Code:extra".
std::string CleanCode(std::string code) {
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  if (auto colon = code.find(':'); colon != std::string::npos) code = code.substr(0, colon);
  return code;
}
}  // namespace

std::string XmlText(pugi::xml_node parent, const char* name) { return parent.child(name).child_value(); }

bool XmlBool(pugi::xml_node parent, const char* name, DecodeErrors& errs) {
  std::string t = XmlText(parent, name);
  if (t.empty() || t == "false") return false;
  if (t == "true") return true;
  errs.Add(name, "not a boolean");
  return false;
}

Result<std::shared_ptr<XmlAnswer>> ParseQueryAnswer(std::string_view body, std::string_view action) {
  auto ans = std::make_shared<XmlAnswer>();
  auto res = ans->doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) return Fail("decoding " + std::string(action) + " answer: malformed XML: " + res.description());
  pugi::xml_node root = ans->doc.document_element();
  std::string want = std::string(action) + "Response";
  if (std::string_view(root.name()) != want)
    return Fail("decoding " + std::string(action) + " answer: unexpected root element <" + root.name() + ">");
  ans->result = root.child((std::string(action) + "Result").c_str());
  ans->request_id = XmlText(root.child("ResponseMetadata"), "RequestId");
  return ans;
}

ApiError ParseXmlError(const http::Response& resp) {
  ApiError api;
  pugi::xml_document doc;
  if (doc.load_buffer(resp.body.data(), resp.body.size())) {
    // <ErrorResponse><Error>..</Error></ErrorResponse>, <Response><Errors><Error>, or S3's bare <Error>.
    pugi::xml_node err = doc.document_element();
    if (std::string_view(err.name()) != "Error") {
      err = doc.document_element().child("Error");
      if (!err) err = doc.document_element().child("Errors").child("Error");
    }
    api.code = CleanCode(XmlText(err, "Code"));
    api.message = XmlText(err, "Message");
    api.request_id = XmlText(doc.document_element(), "RequestId");
    if (api.request_id.empty()) api.request_id = XmlText(err, "RequestId");
  }
  if (api.code.empty() && api.message.empty()) {
    // No parsable body (HEAD answers have none): name the status.
    if (resp.status == 404) api.code = "NotFound";
    else if (resp.status == 403) api.code = "Forbidden";
    else if (resp.status == 400) api.code = "BadRequest";
    api.message = ReasonPhrase(resp.status);
  }
  return api;
}

Result<std::shared_ptr<XmlAnswer>> CallQuery(const ServiceClient& client, const Context& ctx, std::string_view action,
                                             std::string_view version, QueryParams params, bool anonymous) {
  params.insert(params.begin(), {"Version", std::string(version)});
  params.insert(params.begin(), {"Action", std::string(action)});
  http::Request req;
  req.method = "POST";
  req.url = "/";
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  req.body = BuildQuery(params);
  CallOptions opts;
  opts.operation = std::string(action);
  opts.anonymous = anonymous;
  opts.parse_error = ParseXmlError;
  auto resp = client.Call(ctx, std::move(req), opts);
  if (!resp) return Fail(resp.error());
  auto ans = ParseQueryAnswer(resp->body, action);
  if (!ans) return Fail(Error(ans.error().Text()).Wrap(std::string(client.info().name)));
  return ans;
}

Result<nlohmann::json> ParseJsonAnswer(std::string_view body) {
  if (body.empty()) return nlohmann::json::object();
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail("malformed JSON");
  if (!j.is_object()) return Fail("expected a JSON object");
  return j;
}

ApiError ParseJsonError(const http::Response& resp) {
  ApiError api;
  api.code = resp.headers.Get("x-amzn-errortype");
  auto j = nlohmann::json::parse(resp.body, nullptr, false);
  if (j.is_object()) {
    for (const char* k : {"__type", "code", "Code", "Type"}) {
      auto it = j.find(k);
      if (api.code.empty() && it != j.end() && it->is_string()) api.code = it->get<std::string>();
    }
    for (const char* k : {"message", "Message", "errorMessage"}) {
      auto it = j.find(k);
      if (api.message.empty() && it != j.end() && it->is_string()) api.message = it->get<std::string>();
    }
  }
  api.code = CleanCode(api.code);
  if (api.code.empty() && api.message.empty()) api.message = ReasonPhrase(resp.status);
  return api;
}

Result<nlohmann::json> CallJson(const ServiceClient& client, const Context& ctx, std::string_view target_prefix,
                                std::string_view operation, const nlohmann::json& body) {
  http::Request req;
  req.method = "POST";
  req.url = "/";
  req.headers.Set("Content-Type", "application/x-amz-json-1.1");
  req.headers.Set("X-Amz-Target", std::string(target_prefix) + "." + std::string(operation));
  req.body = body.dump();
  return CallForJson(client, ctx, std::move(req), operation);
}

Result<nlohmann::json> CallForJson(const ServiceClient& client, const Context& ctx, http::Request req,
                                   std::string_view operation, bool anonymous) {
  CallOptions opts;
  opts.operation = std::string(operation);
  opts.anonymous = anonymous;
  opts.parse_error = ParseJsonError;
  auto resp = client.Call(ctx, std::move(req), opts);
  if (!resp) return Fail(resp.error());
  auto j = ParseJsonAnswer(resp->body);
  if (!j) return Fail(Error("decoding " + std::string(operation) + " answer: " + j.error().Text()));
  return j;
}

JsonFields::JsonFields(const nlohmann::json& j, std::string path, DecodeErrors& errs)
    : j_(&j), path_(std::move(path)), errs_(&errs) {
  if (!j.is_object() && !j.is_null()) {
    errs.Add(path_.empty() ? "answer" : path_, "expected an object");
    j_ = &NullJson();
  }
}

const nlohmann::json* JsonFields::Get(const char* key, nlohmann::json::value_t want, const char* kind) const {
  if (!j_->is_object()) return nullptr;
  auto it = j_->find(key);
  if (it == j_->end() || it->is_null()) return nullptr;
  bool ok = it->type() == want || (want == nlohmann::json::value_t::number_float && it->is_number()) ||
            (want == nlohmann::json::value_t::number_integer && (it->is_number_integer() || it->is_number_unsigned()));
  if (!ok) {
    errs_->Add(path_.empty() ? key : path_ + "." + key, std::string("expected ") + kind);
    return nullptr;
  }
  return &*it;
}

std::string JsonFields::Str(const char* key) const {
  auto* v = Get(key, nlohmann::json::value_t::string, "a string");
  return v ? v->get<std::string>() : "";
}

int64_t JsonFields::Int(const char* key) const {
  auto* v = Get(key, nlohmann::json::value_t::number_integer, "an integer");
  if (!v) return 0;
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
    errs_->Add(path_ + "." + key, "integer out of range");
    return 0;
  }
  return v->get<int64_t>();
}

double JsonFields::Num(const char* key) const {
  auto* v = Get(key, nlohmann::json::value_t::number_float, "a number");
  return v ? v->get<double>() : 0;
}

bool JsonFields::Bool(const char* key) const {
  auto* v = Get(key, nlohmann::json::value_t::boolean, "a boolean");
  return v ? v->get<bool>() : false;
}

std::vector<JsonFields> JsonFields::List(const char* key) const {
  std::vector<JsonFields> out;
  auto* v = Get(key, nlohmann::json::value_t::array, "a list");
  if (!v) return out;
  std::string base = path_.empty() ? key : path_ + "." + key;
  for (size_t i = 0; i < v->size(); ++i) out.emplace_back((*v)[i], base + "[" + std::to_string(i) + "]", *errs_);
  return out;
}

JsonFields JsonFields::Obj(const char* key) const {
  auto* v = Get(key, nlohmann::json::value_t::object, "an object");
  return JsonFields(v ? *v : NullJson(), path_.empty() ? key : path_ + "." + key, *errs_);
}

const nlohmann::json* JsonFields::Raw(const char* key) const {
  if (!j_->is_object()) return nullptr;
  auto it = j_->find(key);
  return it == j_->end() ? nullptr : &*it;
}

}  // namespace vx::aws
