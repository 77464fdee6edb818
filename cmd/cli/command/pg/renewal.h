// When the proxy renews its client certificate.
#pragma once

#include <chrono>

namespace vx::cmd::pg {

using Seconds = std::chrono::duration<double>;

// How long after issuance a certificate valid for `lifetime` is renewed: at
// two thirds of its lifetime or five minutes before it ends, whichever is
// earlier, but never before a third of it has passed, so that a certificate
// of a few minutes is not renewed in a loop.
Seconds RenewalDelay(Seconds lifetime);

}  // namespace vx::cmd::pg
