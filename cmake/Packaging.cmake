# Install rules and the Debian package for celljet.
#
# Include this file from the top-level CMakeLists.txt after the program's
# target exists (after add_subdirectory(src)):
#
#   include(cmake/Packaging.cmake)
#
# Then:
#   cmake --install <build> --prefix <dir>   bin/celljet, bin/wk1dump, their manual
#                                            pages, share/doc/celljet/{copyright,changelog.gz}
#   (cd <build> && cpack -G DEB)              celljet_<version>_<arch>.deb

if(NOT TARGET celljet)
  message(FATAL_ERROR
    "cmake/Packaging.cmake needs the target 'celljet': include it after add_subdirectory(src)")
endif()

include(GNUInstallDirs)

if(NOT TARGET wk1dump)
  message(FATAL_ERROR "cmake/Packaging.cmake needs the target 'wk1dump': include it after add_executable(wk1dump)")
endif()

set(CELLJET_MAN_PAGES "")
foreach(page celljet.1 wk1dump.1)
  set(path "${CMAKE_CURRENT_LIST_DIR}/../doc/${page}")
  cmake_path(NORMAL_PATH path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Manual page not found: ${path}")
  endif()
  list(APPEND CELLJET_MAN_PAGES "${path}")
endforeach()

# A Windows build is packed as a ZIP of its own.
if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/WindowsPackage.cmake")
  return()
endif()

set(CELLJET_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
cmake_path(NORMAL_PATH CELLJET_DEBIAN_DIR)

# The installed program, and so the Debian package's, uses the system's
# shared C and C++ libraries: Debian's policy forbids linking the GNU C
# library statically (10.1) and asks for no copies of libraries the system
# has (4.13), so that their fixes reach the program.  The build's own
# build/celljet is linked as CELLJET_LINK says (cmake/StaticRuntime.cmake,
# static by default); where that is not the installed link the program is
# linked once more for the install (build/installed/celljet).
set(CELLJET_INSTALL_LINK SHARED CACHE STRING "How the installed celljet is linked: STATIC, RUNTIME or SHARED")
set_property(CACHE CELLJET_INSTALL_LINK PROPERTY STRINGS STATIC RUNTIME SHARED)
if(CELLJET_INSTALL_LINK STREQUAL CELLJET_LINK_MODE)
  set(CELLJET_INSTALLED_PROGRAM celljet)
else()
  get_target_property(sources celljet SOURCES)
  get_target_property(source_dir celljet SOURCE_DIR)
  set(program_sources "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
    list(APPEND program_sources "${source}")
  endforeach()
  add_executable(celljet_installed ${program_sources})
  get_target_property(program_libraries celljet LINK_LIBRARIES)
  target_link_libraries(celljet_installed PRIVATE ${program_libraries})
  celljet_link_runtime(celljet_installed ${CELLJET_INSTALL_LINK})
  set_target_properties(celljet_installed PROPERTIES OUTPUT_NAME celljet
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/installed")
  set(CELLJET_INSTALLED_PROGRAM celljet_installed)
endif()

install(TARGETS ${CELLJET_INSTALLED_PROGRAM} wk1dump
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Manual pages and the changelog are installed compressed (gzip -9n: the
# best compression, no name or time stamp, so the bytes follow the sources),
# as Debian's policy asks; without gzip the pages are installed as they are.
find_program(CELLJET_GZIP gzip)
mark_as_advanced(CELLJET_GZIP)
if(CELLJET_GZIP)
  set(compressed "")
  foreach(source ${CELLJET_MAN_PAGES} "${CELLJET_DEBIAN_DIR}/changelog")
    cmake_path(GET source FILENAME name)
    set(output "${CMAKE_BINARY_DIR}/compressed/${name}.gz")
    add_custom_command(OUTPUT "${output}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/compressed"
                       COMMAND "${CELLJET_GZIP}" -9nc "${source}" > "${output}"
                       DEPENDS "${source}" VERBATIM)
    list(APPEND compressed "${output}")
  endforeach()
  add_custom_target(celljet_compressed_docs ALL DEPENDS ${compressed})
  list(FILTER compressed INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${compressed} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${CMAKE_BINARY_DIR}/compressed/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
else()
  install(FILES ${CELLJET_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
install(FILES "${CELLJET_DEBIAN_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# --- CPack: Debian package --------------------------------------------------

set(CPACK_PACKAGE_NAME "celljet")
set(CPACK_PACKAGE_VENDOR "Celljet developers")
set(CPACK_PACKAGE_CONTACT "Celljet developers <celljet@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
set(CPACK_PACKAGE_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(CPACK_PACKAGE_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert column-aligned text files into Lotus 1-2-3 WK1 worksheets")
# The long description, wrapped for the package's control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Celljet reads a text file whose lines hold fields in fixed columns and"
  "writes a worksheet in the WK1 format of Lotus 1-2-3 Release 2. The command"
  "line names the text file and, for each field, whether it holds a label or"
  "a number, its width in characters and, for a number, an optional currency,"
  "fixed or percent format with its decimal places. Every line becomes one"
  "worksheet row and every field one cell; the field widths become the"
  "column widths. See celljet(1).")

set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_PACKAGE_NAME "celljet")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Celljet developers <celljet@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# The dependencies come from dpkg-shlibdeps when it (dpkg-dev) and file(1) are
# there; otherwise from a plain list of the C and C++ runtime libraries.
find_program(CELLJET_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(CELLJET_FILE_UTILITY file)
mark_as_advanced(CELLJET_DPKG_SHLIBDEPS CELLJET_FILE_UTILITY)
if(CELLJET_DPKG_SHLIBDEPS AND CELLJET_FILE_UTILITY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_GENERATOR "DEB")
include(CPack)
