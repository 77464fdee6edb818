# Warnings, sanitizers, ccache and a fast linker when present.
add_compile_options(-Wall -Wextra)
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
find_program(MOLD_PROGRAM mold)
# mold also for the clang fuzz tree: like the default tree's links, its links
# then need no particular order of static libraries (the executable picks
# vx_build or vx_build_dev, and libraries listed after it still use it).
if(MOLD_PROGRAM AND (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR VX_FUZZ))
  add_link_options(-fuse-ld=mold)
endif()
if(VX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Tests that use up every descriptor skip themselves here: the sanitizer
  # runtime needs descriptors of its own to check memory and reports
  # false faults without them.
  add_compile_definitions(VX_SANITIZED_BUILD=1)
  add_link_options(-fsanitize=address,undefined)
endif()
# Boost 1.74 Asio with coroutines needs <utility> before its headers.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_CONCEPTS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 hides <expected> from clang, whose __cpp_concepts is older
  # than the header asks for although it compiles the header fine.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
  # Boost 1.74 Asio looks for <experimental/coroutine> under clang; libstdc++ has <coroutine>.
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
endif()
if(VX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
