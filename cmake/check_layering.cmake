# Includes run one way: every folder of libs/ and src/ has its place in the
# order below, from the ground up, and a file includes only its own folder and
# folders below it. A folder is a file's directory under libs/ or src/
# (src/ipc/tools is a folder of its own). Tests (`*_test.cpp` and the test
# support headers) may include any folder, as they check a piece inside the
# whole program. Run as `cmake -DSOURCE_DIR=<repo> -P check_layering.cmake`.
set(layers
    # shared with tarn-server
    core core/files core/watching core/changes core/pull_request core/agents pty_daemon browser_protocol remote_wire github
    # tarn-server
    server
    # the desktop's base pieces: events, runtime and log; the app database,
    # whose failures the errors hold; errors, the blocking runner, the command
    # mechanism and the program's own small commands
    base persistence error process ipc program
    # settings, then each feature above what it uses
    config remote workspace changes files pull_request browser bots/model agents terminal team orchestration usage updates performance performance/live
    # the bots above the Team and orchestration they work with
    bots/isolation bots/checks bots/store bots/mcp bots/accounts bots/triggers bots/connections bots/webhooks bots/connectors bots/approvals bots/processes bots/engines bots/engines/claude bots/engines/chatgpt bots/engines/jev bots/prompt bots bots/chat bots/tools bots/chatgpt_host bots/trigger_runtime bots/headless bots/commands
    # the top: setup, exit steps and the one command and event list; the
    # window shell; the build tools
    app shell shell/tools ipc/tools)
set(test_file_regex "(_test\\.cpp|_test_support\\.hpp|_for_tests\\.hpp|/test_repos\\.hpp)$")

# The folder of `path` (relative to SOURCE_DIR) into `out`; empty outside libs/ and src/.
function(layer_folder path out)
  if(path MATCHES "^(libs|src)/(.+)/[^/]+$")
    set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
     ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/libs/*.hpp)
list(FILTER sources EXCLUDE REGEX "/testdata/")
set(faults "")
set(unplaced "")
foreach(file IN LISTS sources)
  layer_folder(${file} folder)
  list(FIND layers "${folder}" level)
  if(level EQUAL -1)
    list(APPEND unplaced ${folder})
    continue()
  endif()
  if(file MATCHES "${test_file_regex}")
    continue()
  endif()
  get_filename_component(file_dir ${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    # Found beside the file first, then from the roots, as the compiler does.
    if(EXISTS ${SOURCE_DIR}/${file_dir}/${header})
      set(target ${file_dir}/${header})
    elseif(EXISTS ${SOURCE_DIR}/src/${header})
      set(target src/${header})
    elseif(EXISTS ${SOURCE_DIR}/libs/${header})
      set(target libs/${header})
    else()
      continue()
    endif()
    layer_folder(${target} header_folder)
    list(FIND layers "${header_folder}" header_level)
    if(header_level GREATER level)
      string(APPEND faults "  ${file} (${folder}) includes ${target} (${header_folder}), which is above it\n")
    endif()
  endforeach()
endforeach()
if(unplaced)
  list(REMOVE_DUPLICATES unplaced)
  list(JOIN unplaced ", " unplaced)
  string(APPEND faults "  folders with no place in the order of cmake/check_layering.cmake: ${unplaced}\n")
endif()
# The README's layout lists the same folders in the same order, so a reader
# learns the layers there (checked when README_FILE is given).
if(README_FILE)
  file(READ ${README_FILE} readme)
  string(FIND "${readme}" "From the ground up:" start)
  string(FIND "${readme}" "Where a lower folder has to reach up" end)
  if(start EQUAL -1 OR end LESS start)
    string(APPEND faults "  ${README_FILE} has no list of the layers from the ground up\n")
  else()
    math(EXPR length "${end} - ${start}")
    string(SUBSTRING "${readme}" ${start} ${length} section)
    string(REGEX MATCHALL "`[^`]+`" quoted "${section}")
    set(named "")
    foreach(word IN LISTS quoted)
      string(REGEX REPLACE "^`(.*)`$" "\\1" word "${word}")
      list(FIND layers "${word}" known)
      list(FIND named "${word}" seen)
      if(NOT known EQUAL -1 AND seen EQUAL -1)
        list(APPEND named ${word})
      endif()
    endforeach()
    if(NOT named STREQUAL layers)
      list(JOIN layers " " want)
      list(JOIN named " " have)
      string(APPEND faults "  ${README_FILE} lists the layers as\n    ${have}\n  but the order is\n    ${want}\n")
    endif()
  endif()
endif()
if(faults)
  message(FATAL_ERROR "Includes that run the wrong way:\n${faults}")
endif()
