// Connect protocol unary calls with the protobuf codec, sent through any
// lib/http sender.
#pragma once

#include <google/protobuf/message_lite.h>

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/client.h"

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
Error DecodeErrorResponse(const http::Response& resp);

// The HTTP client for a service reached through a URL of this scheme:
// "http" speaks HTTP/2 with prior knowledge over plain TCP (h2c), anything
// else HTTPS with the system trust store. Redirects are not followed.
http::ClientOptions ClientOptionsForScheme(std::string_view scheme);

// POSTs req to url and parses the answer into resp. The context's deadline
// travels as Connect-Timeout-Ms and ends the exchange; a call ended by the
// context fails with the context's error alone.
Status CallUnary(http::Doer& http, const Context& ctx, const std::string& url, const google::protobuf::MessageLite& req,
                 google::protobuf::MessageLite* resp);

}  // namespace vx::connect
