// Drives the token store the way the program does, for the back-end tests:
//   vx_keyring_probe [--deployment KEY] [--in FILE] [--out FILE] save|token|clear
// save reads a token's JSON (from FILE when given, else standard input);
// token prints the stored one (to FILE when given). The passphrase prompt
// uses the terminal on standard input and output, hence the files.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "lib/oauth2/token.h"
#include "pesk/pesklog/log.h"
#include "pkg/tokenstore/tokenstore.h"

int main(int argc, char** argv) {
  using namespace vx;
  pesk::SetLevelFromEnv({"VX_LOG"});
  tokenstore::KeyringSettings settings = tokenstore::CloudSettings();
  std::string key(tokenstore::kAuthTokenKey), in_path, out_path, cmd;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--deployment" && i + 1 < argc) {
      settings = tokenstore::DeploymentSettings();
      key = argv[++i];
    } else if (a == "--in" && i + 1 < argc) {
      in_path = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      cmd = a;
    }
  }
  tokenstore::Storage store({}, settings, key);
  Status st;
  if (cmd == "save") {
    std::ifstream file(in_path);
    std::istream& src = in_path.empty() ? std::cin : file;
    std::string in((std::istreambuf_iterator<char>(src)), {});
    auto t = oauth2::FromJSON(in);
    st = t ? store.Save(*t) : Status(Fail(t.error()));
  } else if (cmd == "token") {
    auto t = store.Token();
    if (t) {
      if (out_path.empty()) std::cout << oauth2::ToJSON(*t) << "\n";
      else std::ofstream(out_path) << oauth2::ToJSON(*t);
    }
    st = t ? Ok() : Status(Fail(t.error()));
  } else if (cmd == "clear") {
    st = store.Clear();
  } else {
    std::cerr << "usage: vx_keyring_probe [--deployment KEY] [--in FILE] [--out FILE] save|token|clear\n";
    return 2;
  }
  if (!st) {
    std::cerr << "error: " << st.error().Text() << "\n";
    return 1;
  }
  return 0;
}
