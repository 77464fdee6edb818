// multistream-select 1.0: choosing the protocol of a connection or stream.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/p2p/stream.h"

namespace vx::p2p {

inline constexpr const char* kMultistreamProtocol = "/multistream/1.0.0";

// Proposes protocols in order; returns the first the listener accepts, or
// fails when it answers "na" to all of them.
asio::awaitable<Result<std::string>> SelectAsDialer(Stream& s, const std::vector<std::string>& protocols);

// Answers proposals until one is supported ("na" to the others).
asio::awaitable<Result<std::string>> SelectAsListener(Stream& s,
                                                      const std::function<bool(const std::string&)>& supported);

// One multistream message: varint length, text, "\n".
Bytes MultistreamMessage(const std::string& text);
// Splits a message body (without the length) into its text; fails unless it ends in "\n".
Result<std::string> ParseMultistreamMessage(const Bytes& body);

}  // namespace vx::p2p
