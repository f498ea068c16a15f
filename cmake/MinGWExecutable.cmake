# Windows console programs built with a MinGW-w64 cross compiler, outside CMake's own toolchain
# (one configuration builds for Linux and Windows at once). Statically linked against the MinGW
# runtime, so the one .exe runs on a bare Windows.
find_program(TAVRIL_MINGW_X64_CXX x86_64-w64-mingw32-g++)
find_program(TAVRIL_MINGW_I686_CXX i686-w64-mingw32-g++)
find_program(TAVRIL_MINGW_X64_OBJDUMP x86_64-w64-mingw32-objdump)
find_program(TAVRIL_MINGW_I686_OBJDUMP i686-w64-mingw32-objdump)

# tavril_mingw_executable(target COMPILER cxx OUTPUT file.exe SOURCES ... [INCLUDES ...] [DEFINITIONS ...])
function(tavril_mingw_executable target)
  cmake_parse_arguments(M "" "COMPILER;OUTPUT" "SOURCES;INCLUDES;DEFINITIONS" ${ARGN})
  set(flags -std=c++17 -O2 -Wall -Wextra -municode -static -s)
  foreach(dir ${M_INCLUDES})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(definition ${M_DEFINITIONS})
    list(APPEND flags -D${definition})
  endforeach()
  get_filename_component(outdir ${M_OUTPUT} DIRECTORY)
  file(GLOB headers ${M_INCLUDES}/*.h ${M_INCLUDES}/*/*.h)
  add_custom_command(OUTPUT ${M_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${M_COMPILER} ${flags} -o ${M_OUTPUT} ${M_SOURCES}
    DEPENDS ${M_SOURCES} ${headers}
    COMMENT "Building ${M_OUTPUT} for Windows"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${M_OUTPUT})
endfunction()
