# Platform libraries, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
# C++ libraries link statically where Debian ships an archive (protobuf,
# yaml-cpp, pugixml) or are compiled in from their headers (fmt and toml++,
# lib/deps): binding a shared C++ library's symbols at start cost more than
# everything `vx --version` does itself.
find_library(VX_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
add_library(yaml-cpp STATIC IMPORTED)
set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION "${VX_YAML_CPP_ARCHIVE}")
find_package(pugixml CONFIG REQUIRED)
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
find_file(VX_FMT_HEADER fmt/format-inl.h REQUIRED)
find_file(VX_TOML_HEADER toml++/toml.h REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PostgreSQL REQUIRED)
set(Protobuf_USE_STATIC_LIBS ON)
# Build trees configured before this found the shared library.
foreach(v Protobuf_LIBRARY Protobuf_LIBRARY_RELEASE Protobuf_LIBRARY_DEBUG)
  if(${v} MATCHES "\\.so$")
    unset(${v} CACHE)
  endif()
endforeach()
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB Threads::Threads)
find_package(Boost 1.74 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(KEYUTILS REQUIRED IMPORTED_TARGET libkeyutils)
