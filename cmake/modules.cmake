# Helpers every module's CMakeLists.txt uses.
#
#   vx_library(vx_p2p SOURCES a.cpp b.cpp DEPS vx_base OpenSSL::SSL)
#   vx_test(vx_p2p_test SOURCES a_test.cpp DEPS vx_p2p)
#   vx_command_group(vx_cmd_worker SOURCES up.cpp DEPS vx_p2p
#                    REGISTRAR vx::cmd::worker::RegisterActions)
#
# Include paths are rooted at the repository (and the build tree for
# generated files): #include "lib/p2p/host.h".

function(vx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# A GoogleTest executable; each test case becomes a ctest test labelled "unit".
function(vx_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test programs carry line tables only: failures and sanitizer reports still
  # name file and line, and a test compiles about a quarter faster than with
  # full debug information (which vx itself keeps for its debug package).
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit
                       WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()

# A command group: a library whose registrar function adds its actions to the
# command tree's registry. cmd/cli links every group and calls every registrar.
function(vx_command_group name)
  cmake_parse_arguments(A "" "REGISTRAR" "SOURCES;DEPS" ${ARGN})
  vx_library(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} vx_cli_context)
  set_property(GLOBAL APPEND PROPERTY VX_COMMAND_LIBS ${name})
  set_property(GLOBAL APPEND PROPERTY VX_REGISTRARS ${A_REGISTRAR})
endfunction()

# A libFuzzer target (built only with -DVX_FUZZ=ON and clang):
#   vx_fuzz_target(fuzz_multiaddr SOURCES multiaddr_fuzz.cpp DEPS vx_p2p)
# The source defines LLVMFuzzerTestOneInput. scripts/run-fuzzers.sh runs each.
function(vx_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VX_FUZZ)
    # Still part of the dependency graph that the include check reads.
    string(REPLACE ";" "|" sources "${A_SOURCES}")
    string(REPLACE ";" "|" deps "${A_DEPS}")
    set_property(GLOBAL APPEND PROPERTY VX_UNBUILT_TARGETS
                 "${name}\t${CMAKE_CURRENT_SOURCE_DIR}\t${sources}\t${deps}")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY VX_FUZZ_TARGETS ${name})
endfunction()

# A suite that runs the real worker, added twice: NAME with the worker on one
# thread and NAME_threads4 on four (label "threads4", so `ctest -L threads4`
# runs that half alone). The suites read VX_WORKER_THREADS through the
# worker's environment.
#
#   vx_worker_suite(chaos COMMAND python3 -m pytest ... LABELS integration
#                   TIMEOUT 600 ENVIRONMENT "VX_BIN=...")
function(vx_worker_suite name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  foreach(threads 1 4)
    set(test ${name})
    set(labels ${A_LABELS})
    if(NOT threads EQUAL 1)
      set(test ${name}_threads${threads})
      list(APPEND labels threads${threads})
    endif()
    add_test(NAME ${test} COMMAND ${A_COMMAND})
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "${A_ENVIRONMENT};VX_WORKER_THREADS=${threads}")
  endforeach()
endfunction()
