// Writes the manual pages of this build into a directory:
//   vx-mangen OUTDIR DATE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cmd/cli/app/command_tree.h"
#include "cmd/cli/man/manpage.h"
#include "internal/build/build.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vx-mangen OUTDIR YYYY-MM-DD\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Pages of groups that no longer exist must not linger.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".1" || e.path().extension() == ".gz") fs::remove(e.path(), ec);
  const auto table = vx::cli::CommandTable(vx::build::IsDev());
  for (const auto& page : vx::cli::man::RenderPages(table, std::string(vx::build::Version()), argv[2])) {
    const fs::path tmp = dir / (page.file + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << page.text;
      if (!out.flush()) {
        std::cerr << "vx-mangen: cannot write " << tmp << "\n";
        return 1;
      }
    }
    fs::rename(tmp, dir / page.file, ec);
    if (ec) {
      std::cerr << "vx-mangen: " << ec.message() << "\n";
      return 1;
    }
  }
  return 0;
}
