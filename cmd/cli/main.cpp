#include "cmd/cli/app/app.h"

int main(int argc, char** argv) { return vx::cli::Main(argc, argv); }
