# cmake -DTOOLCHAIN=FILE -P emulator.cmake: prints the emulator that the
# toolchain file sets, as a ;-list, on standard output.
include(${TOOLCHAIN})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${CMAKE_CROSSCOMPILING_EMULATOR}")
