// toml++ compiled into the program instead of loaded from
// libtomlplusplus.so: one shared library fewer at every start.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
