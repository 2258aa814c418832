# Makes a manual page into HTML for the Windows ZIP: the page as groff
# formats it for a terminal (ASCII, so that a -- pastes as typed; no bold,
# underline, colour or hyphenation), in one <pre>, so that the examples of
# --grid and --guess keep their columns.
# (grohtml sets the examples in proportional paragraphs and loses them.)
#
#   cmake -DGROFF=groff -DPAGE=doc/celljet.1 -DOUTPUT=celljet.html -P ManualHtml.cmake
execute_process(COMMAND "${GROFF}" -man -Tascii -P -c -P -b -P -u -rLL=80n -rHY=0 "${PAGE}"
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}: ${errors}")
endif()
# The bullets are still struck over (+ BS o): the last character stays.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
string(REPLACE "&" "&amp;" text "${text}")
string(REPLACE "<" "&lt;" text "${text}")
string(REPLACE ">" "&gt;" text "${text}")
cmake_path(GET PAGE STEM name)
file(WRITE "${OUTPUT}" "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>${name}(1)</title>\n</head>\n<body>\n<pre>\n${text}</pre>\n</body>\n</html>\n")
