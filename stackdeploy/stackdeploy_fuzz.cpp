// Texts from CloudFormation (names, reasons) and callers (templates) through
// the row counting, indenting and URL check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stackdeploy/cfn/cfn.h"
#include "stackdeploy/console/console.h"
#include "stackdeploy/ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::stackdeploy;
  static bool init = [] {
    console::SetStateForTest(
        {.is_console = true, .ansi = true, .colour = true, .width = 7, .out = [](std::string_view) {}});
    return true;
  }();
  (void)init;
  std::string text(reinterpret_cast<const char*>(data), size);
  int rows = console::CountLines(text);
  if (!text.empty() && rows < 0) __builtin_trap();
  (void)ui::Indent("  ", text);
  if (cfn::IsTemplateURL(text)) (void)cfn::SerializeTemplateURL(text);
  return 0;
}
