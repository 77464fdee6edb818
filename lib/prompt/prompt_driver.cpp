// Runs one prompt and prints its outcome, for the pseudo-terminal tests:
//   vx_prompt_driver select "Pick one" [--default X] opt1 opt2 ...
//   vx_prompt_driver confirm "Continue?" [yes|no]
//   vx_prompt_driver input "Name" [--default X] [--required]
//   vx_prompt_driver password "Secret" [help text]
//   vx_prompt_driver spinner "Working" [green-joined]
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "lib/prompt/prompt.h"
#include "pesk/pesklog/log.h"

int main(int argc, char** argv) {
  using namespace vx::prompt;
  if (argc < 3) return 2;
  std::string kind = argv[1], message = argv[2];
  std::optional<std::string> def;
  bool required = false;
  std::vector<std::string> rest;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default") == 0 && i + 1 < argc) def = argv[++i];
    else if (std::strcmp(argv[i], "--required") == 0) required = true;
    else rest.emplace_back(argv[i]);
  }
  vx::Result<std::string> out = vx::Fail("unknown prompt kind");
  if (kind == "select") {
    out = Select(message, rest, def);
  } else if (kind == "confirm") {
    auto r = Confirm(message, rest.empty() || rest[0] != "no");
    out = r ? vx::Result<std::string>(*r ? "yes" : "no") : vx::Result<std::string>(vx::Fail(r.error()));
  } else if (kind == "confirm-or-cancel") {
    auto st = ConfirmOrCancel(message);
    out = st ? vx::Result<std::string>("confirmed") : vx::Result<std::string>(vx::Fail(st.error()));
  } else if (kind == "input") {
    InputOptions o;
    o.default_value = def;
    if (required) o.validator = MinLength1;
    out = Input(message, o);
  } else if (kind == "password") {
    out = Password(message, rest.empty() ? "" : rest[0]);
  } else if (kind == "spinner") {
    SpinnerStyle style;
    if (!rest.empty() && rest[0] == "green-joined") style = {.frame_colour = "\x1b[32m", .separator = false};
    Spinner sp(message, style);
    sp.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    sp.SetSuffix("almost");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sp.Stop();
    out = std::string("stopped");
  }
  if (!out) {
    std::fprintf(stdout, "ERROR:%s\n", out.error().Text().c_str());
    std::fflush(stdout);
    vx::pesk::Error(out.error().Text());  // as the entry point prints it
    return 1;
  }
  std::fprintf(stdout, "RESULT:[%s]\n", out->c_str());
  return 0;
}
