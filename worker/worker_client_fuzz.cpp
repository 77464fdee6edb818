// Answers of the relay's WorkerService: error bodies and protobuf messages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/connect/unary.h"
#include "worker/worker_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  vx::http::Response resp;
  resp.status = size % 2 ? 401 : 503;
  resp.headers.Add("Content-Type", "application/json");
  resp.body = body;
  (void)vx::connect::DecodeErrorResponse(resp).Text();
  vx::worker::pb::GetPeersResponse peers;
  (void)peers.ParseFromString(body);
  vx::worker::pb::RegisterResponse reg;
  (void)reg.ParseFromString(body);
  return 0;
}
