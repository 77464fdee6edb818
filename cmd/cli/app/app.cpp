// Provisional entry point until the command tree lands.
#include "cmd/cli/app/app.h"

#include <cstdio>
#include <string>

#include "internal/build/build.h"

int vx::cli::Main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-v")) {
    std::printf("vx version %.*s\n", static_cast<int>(vx::build::Version().size()), vx::build::Version().data());
    return 0;
  }
  return 1;
}
