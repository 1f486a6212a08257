# Includes run one way: the program's top (src/app: entry, modes, setup and exit
# steps, the command and event lists) over the subsystems, with only the window
# shell, the build tools and tests above it, and the shared pieces (src/base)
# and libs/ below them. Run as `cmake -DSOURCE_DIR=<repo> -P check_layering.cmake`.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
     ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/libs/*.hpp)
set(faults "")
foreach(file IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(header MATCHES "^app/" AND NOT file MATCHES "^src/(app|shell|ipc/tools)/|_test\\.cpp$")
      string(APPEND faults "  ${file} includes the program's top: ${header}\n")
    elseif(file MATCHES "^src/base/" AND NOT header MATCHES "^(base|core|support)/")
      string(APPEND faults "  ${file} is a shared piece but includes ${header}\n")
    elseif(file MATCHES "^libs/" AND EXISTS ${SOURCE_DIR}/src/${header} AND NOT EXISTS ${SOURCE_DIR}/libs/${header})
      string(APPEND faults "  ${file} is shared with tarn-server but includes the desktop's ${header}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes that run the wrong way:\n${faults}")
endif()
