# Lazy loading of the C libraries that only some commands need.
#
# Loading every shared library at start costs milliseconds (libcurl alone
# pulls in some twenty more). For the executables, each library below is
# replaced at link time by generated stubs (scripts/gen-lazy-stubs.py) that
# dlopen() it on the first call, and --as-needed drops it from the start-up
# list. Code calls these libraries as usual; tests link them directly.
# C++ libraries cannot be replaced this way: the executables link the C++
# runtime statically, and cmake/dependencies.cmake links the other C++
# libraries statically, so that only the C library is bound at start.
set(VX_LAZY_LIBRARIES curl ssl crypto pq secret-1 gio-2.0 gobject-2.0 glib-2.0 keyutils z
    CACHE STRING "C libraries the executables load on first use")
option(VX_LAZY_LINK "load rarely needed C libraries on first use" ON)

set(_vx_lazy_supported OFF)
if(VX_LAZY_LINK AND NOT VX_SANITIZE AND NOT VX_FUZZ AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(_vx_lazy_supported ON)
  enable_language(ASM)
endif()

function(vx_lazy_link)
  if(NOT _vx_lazy_supported)
    return()
  endif()
  find_package(Python3 COMPONENTS Interpreter QUIET)
  find_program(VX_READELF readelf)
  if(NOT Python3_Interpreter_FOUND OR NOT VX_READELF)
    return()
  endif()
  set(specs)
  set(paths)
  foreach(lib IN LISTS VX_LAZY_LIBRARIES)
    find_library(_vx_lazy_${lib} NAMES ${lib} NO_CACHE)
    if(NOT _vx_lazy_${lib})
      continue()
    endif()
    get_filename_component(real "${_vx_lazy_${lib}}" REALPATH)
    execute_process(COMMAND ${VX_READELF} -d "${real}" OUTPUT_VARIABLE dyn ERROR_QUIET)
    string(REGEX MATCH "\\(SONAME\\)[^[]*\\[([^]]+)\\]" _m "${dyn}")
    if(NOT CMAKE_MATCH_1)
      continue()
    endif()
    set(soname "${CMAKE_MATCH_1}")
    # Named in the message when the library is missing at run time: the
    # package holding the file the dynamic loader looks for.
    execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET)
    string(REGEX MATCH "^[^:,]+" owner "${owner}")
    list(APPEND specs "${soname}=${real}=${owner}")
    # The Debian package lists these itself: its library scan cannot see them.
    set_property(GLOBAL APPEND PROPERTY VX_LAZY_SONAMES "${soname}")
    list(APPEND paths "${real}")
  endforeach()
  if(NOT specs)
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/lazy_stubs)
  add_custom_command(OUTPUT ${out}.S ${out}.c
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen-lazy-stubs.py ${out}.S ${out}.c ${specs}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen-lazy-stubs.py ${paths}
    COMMENT "Generating lazy-binding stubs")
  add_library(vx_lazy_stubs OBJECT ${out}.S ${out}.c)
  foreach(t IN LISTS ARGN)
    target_sources(${t} PRIVATE $<TARGET_OBJECTS:vx_lazy_stubs>)
    target_link_options(${t} PRIVATE -Wl,--as-needed -static-libstdc++ -static-libgcc)
    target_link_libraries(${t} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  endforeach()
endfunction()
