# How the programs are linked.  A one-line conversion is mostly start-up, and
# of a dynamically linked run's start-up nearly all is the dynamic loader's
# work and libstdc++'s relocations, so the program is linked without them
# where it can be:
#
#   STATIC   fully static, as a static PIE (-static-pie: the addresses are
#            still randomized).  Nothing in the program needs the dynamic
#            loader: it looks up no user, host or locale and loads no module.
#   RUNTIME  libstdc++ and libgcc static, the C library shared.
#   SHARED   everything shared, the toolchain's default.
#
# CELLJET_LINK chooses; AUTO takes STATIC where the toolchain links a static
# PIE, else RUNTIME where it has the static libstdc++, else SHARED; and
# SHARED for a sanitizer or fuzz build (their runtimes are shared libraries)
# and on Windows, whose toolchain file links everything statically already.
# The Debian package always has a shared build of its own
# (cmake/Packaging.cmake).
include(CheckCXXSourceCompiles)

set(CELLJET_LINK AUTO CACHE STRING "How celljet is linked: AUTO, STATIC, RUNTIME or SHARED")
set_property(CACHE CELLJET_LINK PROPERTY STRINGS AUTO STATIC RUNTIME SHARED)

set(celljet_link_probe [[
#include <string>
int main(int argc, char**) { return static_cast<int>(std::string(static_cast<std::size_t>(argc), 'x').size()) - 1; }
]])

# celljet_link_options(MODE OUT): the link options of MODE in OUT.
function(celljet_link_options mode out)
  if(mode STREQUAL "STATIC")
    set(${out} -static-pie PARENT_SCOPE)
  elseif(mode STREQUAL "RUNTIME")
    set(${out} -static-libstdc++ -static-libgcc PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# What the toolchain links (the probes' results are cached), and the mode
# AUTO stands for with it.
if(NOT WIN32)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("${celljet_link_probe}" CELLJET_LINKS_STATIC_PIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("${celljet_link_probe}" CELLJET_LINKS_STATIC_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
if(NOT CELLJET_LINK STREQUAL "AUTO")
  set(CELLJET_LINK_MODE ${CELLJET_LINK})
elseif(WIN32 OR CELLJET_SANITIZE OR CELLJET_BUILD_FUZZ)
  set(CELLJET_LINK_MODE SHARED)
elseif(CELLJET_LINKS_STATIC_PIE)
  set(CELLJET_LINK_MODE STATIC)
elseif(CELLJET_LINKS_STATIC_RUNTIME)
  set(CELLJET_LINK_MODE RUNTIME)
else()
  set(CELLJET_LINK_MODE SHARED)
endif()

# celljet_link_runtime(TARGET [MODE]): links TARGET in MODE (default: the
# build's).
function(celljet_link_runtime target)
  set(mode ${CELLJET_LINK_MODE})
  if(ARGC GREATER 1)
    set(mode ${ARGV1})
  endif()
  celljet_link_options(${mode} options)
  if(options)
    target_link_options(${target} PRIVATE ${options})
  endif()
endfunction()
