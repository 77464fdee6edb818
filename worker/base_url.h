// The base URL of the relay's WorkerService, as every call's URL starts.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace vx::worker {

// The URL as the procedures' base: scheme and authority checked, every trailing "/" removed.
struct BaseURL {
  std::string scheme;
  std::string text;
};
Result<BaseURL> ParseBaseURL(const std::string& url);

}  // namespace vx::worker
