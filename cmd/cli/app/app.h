// The entry point: .env, log level, command tree, dispatch, exit status.
#pragma once

namespace vx::cli {
int Main(int argc, char** argv);
}
