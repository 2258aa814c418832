# The Windows ZIP: celljet.exe, wk1dump.exe, the Windows README and the
# license as text with CR LF line ends, and the manual pages as HTML (groff
# -Thtml, from Debian's groff).  Included by cmake/Packaging.cmake for a
# Windows build instead of the Debian package's rules:
#
#   cmake --install <build> --prefix <dir>   celljet.exe, wk1dump.exe, README.txt,
#                                            LICENSE.txt, celljet.html, wk1dump.html
#   (cd <build> && cpack)                     celljet-<version>-windows-x64.zip

install(TARGETS celljet wk1dump RUNTIME DESTINATION .)

# celljet_text_file(SOURCE NAME): SOURCE installed as NAME with the line
# ends Notepad and `type` expect.
function(celljet_text_file source name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(ARGC GREATER 2)
    string(REPLACE "${ARGV2}" "" text "${text}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${CMAKE_BINARY_DIR}/package/${name}" "${text}")
  install(FILES "${CMAKE_BINARY_DIR}/package/${name}" DESTINATION .)
endfunction()

# README.txt: the README for Windows users (doc/windows/README.txt), plain
# ASCII, so that `type README.txt` shows it right in any console code page.
# LICENSE.txt: the project's license, where the sources have one (the
# README's line for it goes otherwise).
set(readme "${CMAKE_CURRENT_LIST_DIR}/../doc/windows/README.txt")
cmake_path(NORMAL_PATH readme)
if(EXISTS "${CMAKE_SOURCE_DIR}/LICENSE")
  celljet_text_file("${readme}" README.txt)
  celljet_text_file("${CMAKE_SOURCE_DIR}/LICENSE" LICENSE.txt)
else()
  celljet_text_file("${readme}" README.txt "  LICENSE.txt     the license\n")
endif()

# The manual pages as HTML (cmake/ManualHtml.cmake: groff's terminal text in
# a <pre>).  The test for groff's HTML device stands for Debian's full groff
# package (not groff-base); without it the ZIP has no manual and says so here.
find_program(CELLJET_GROFF groff)
mark_as_advanced(CELLJET_GROFF)
set(html_device FALSE)
if(CELLJET_GROFF)
  execute_process(COMMAND "${CELLJET_GROFF}" -Thtml INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET
                  RESULT_VARIABLE groff_result)
  if(groff_result EQUAL 0)
    set(html_device TRUE)
  endif()
endif()
if(html_device)
  set(pages "")
  foreach(page ${CELLJET_MAN_PAGES})
    cmake_path(GET page STEM name)
    set(output "${CMAKE_BINARY_DIR}/package/${name}.html")
    # The page as a terminal shows it, in one <pre> (cmake/ManualHtml.cmake).
    add_custom_command(OUTPUT "${output}"
                       COMMAND "${CMAKE_COMMAND}" "-DGROFF=${CELLJET_GROFF}" "-DPAGE=${page}" "-DOUTPUT=${output}"
                               -P "${PROJECT_SOURCE_DIR}/cmake/ManualHtml.cmake"
                       DEPENDS "${page}" "${PROJECT_SOURCE_DIR}/cmake/ManualHtml.cmake" VERBATIM)
    list(APPEND pages "${output}")
  endforeach()
  add_custom_target(celljet_manual_html ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION .)
else()
  message(WARNING "groff with its HTML device (Debian package groff) not found: the ZIP holds no manual")
endif()

set(CPACK_PACKAGE_NAME "celljet")
set(CPACK_PACKAGE_VENDOR "Celljet developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "celljet-${PROJECT_VERSION}-windows-x64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_GENERATOR "ZIP")
include(CPack)
