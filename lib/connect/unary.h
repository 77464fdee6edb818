// Connect protocol unary calls with the protobuf codec.
#pragma once

#include <google/protobuf/message_lite.h>

#include <string>

#include "lib/base/error.h"
#include "lib/connect/http.h"

namespace vx::connect {

// A failed call's Connect error: the code ("unauthenticated", ...) and the
// server's message. The Error carries it as payload and in Code(); its text
// reads "code: message" (or just the code when there is no message).
struct ConnectError : ErrorPayload {
  std::string code;
  std::string message;
};

// Builds the Error for a Connect code and message.
Error MakeConnectError(std::string code, std::string message, int http_status);

// The Connect code inferred from an HTTP status when the body holds none.
std::string CodeFromHTTPStatus(int status);

// Decodes a non-200 unary response into its Connect error.
Error DecodeErrorResponse(const HttpResponse& resp);

// POSTs req to url and parses the answer into resp.
Status CallUnary(HttpClient& http, const Context& ctx, const std::string& url,
                 const google::protobuf::MessageLite& req, google::protobuf::MessageLite* resp);

}  // namespace vx::connect
