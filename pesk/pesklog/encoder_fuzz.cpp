// Log messages and field values carry outside text (peer answers, error
// bodies): the formatter and the console encoder must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pesk/pesklog/console_encoder.h"
#include "pesk/pesklog/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::pesk;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = size / 2;
  std::string format = in.substr(0, cut), value = in.substr(cut);
  std::string text = Sprintf(format, std::vector<Arg>{Arg(value), Arg(int64_t(size)), Arg(1.5), Arg(true)});
  Entry e{Level::Info,
          "",
          text,
          {{value, Arg(value)}, {"b", Arg(Bytes{{data, data + size}})}, {"l", Arg(ArgList{Arg(value), Arg(2)})}}};
  std::string line;
  EncodeConsoleLine(line, e, false);
  EncodeConsoleLine(line, e, true);
  return 0;
}
