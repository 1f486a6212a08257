# Shared build rules. A module is a folder: its *.cpp files (less *_test.cpp and
# *_bench.cpp) form the library, its *_test.cpp files one GoogleTest binary.

find_program(TARN_CCACHE ccache)
if(TARN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${TARN_CCACHE})
  if(TARN_PCH)
    # ccache takes precompiled headers only with these two relaxed.
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${TARN_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

find_program(TARN_MOLD mold)
# A cross compiler finds no mold of its own target; it keeps its binutils.
if(TARN_MOLD AND NOT CMAKE_CROSSCOMPILING)
  add_link_options(-fuse-ld=mold)
endif()

# The sanitized build. AddressSanitizer instruments every target: a mix of
# instrumented and plain code hides faults. The project's library code also
# gets TARN_CODE_SANITIZE (UndefinedBehaviorSanitizer) less TARN_NO_SANITIZE:
# its null and alignment checks cost a third of the build's compile time for
# faults AddressSanitizer and x86 already show, and the vptr check reads memory
# through a pipe that a test starving the process of descriptors cannot open.
# Test code gets AddressSanitizer only; the library code it drives keeps every
# check. Any finding stops the program.
set(TARN_CODE_SANITIZE "" CACHE STRING "Sanitizers for the library code only, e.g. undefined")
set(TARN_NO_SANITIZE "" CACHE STRING "Checks the sanitizers leave out, e.g. vptr,alignment,null")
set(TARN_CODE_CHECKS)
if(TARN_SANITIZE)
  add_compile_options(-fsanitize=${TARN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TARN_SANITIZE})
endif()
if(TARN_CODE_SANITIZE)
  list(APPEND TARN_CODE_CHECKS -fsanitize=${TARN_CODE_SANITIZE} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARN_CODE_SANITIZE})
endif()
if(TARN_NO_SANITIZE)
  list(APPEND TARN_CODE_CHECKS -fno-sanitize=${TARN_NO_SANITIZE})
endif()
# Coverage and comparison hooks for libFuzzer, on the library code the fuzz
# targets drive; only fuzz targets link its engine, every other program and
# test gets hooks that do nothing, so one sanitized build serves both the tests
# and the fuzz targets.
if(TARN_FUZZ)
  list(APPEND TARN_CODE_CHECKS -fsanitize-coverage=trace-pc,trace-cmp)
  add_library(tarn_coverage_hooks STATIC ${PROJECT_SOURCE_DIR}/fuzz/coverage_hooks.cpp)
  link_libraries(tarn_coverage_hooks)
endif()

# Test code is compiled with its own optimisation level on top of the build's:
# the library and programs keep theirs, so the warnings that need the optimiser
# still fire on the real code, while the tests, about half of what a build
# compiles, cost a third less.
set(TARN_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for the test binaries' own files, e.g. -Og; empty keeps the build's")
# And its own debug information: without it a sanitizer report names the
# frames of test code by function only (the library's keep file and line),
# and test files compile a tenth quicker into objects a third smaller.
set(TARN_TEST_DEBUG "" CACHE STRING "Debug information flag for the test binaries' own files, e.g. -g0; empty keeps the build's")

# The CI presets compile the test binaries as unity builds: each batch of test
# files is one compile, so the headers they share are parsed, and the templates
# they share instantiated and compiled, once per batch. Large batches pay most:
# a batch of 32 test files costs two fifths less than four of 8, and one of 16
# library files a tenth less than two of 8. The development build keeps
# one compile per file for quick rebuilds. Two files of one batch that define a
# helper under the same name clash ("redefinition of", in a CI build only;
# `TARN_PRESET=unity scripts/build` finds it in a few minutes): give the helper
# a name of its own, or, where the two names rightly match, list a file apart.
# A file whose outside library the static tarn-server must not pull in with its
# batch (SQLite, which only the desktop uses) is listed apart too.
set(TARN_TEST_UNITY_BATCH 0 CACHE STRING "Test files per unity batch; 0 compiles each on its own")
set(TARN_UNITY_APART
  libs/core/agents/hook_install_test.cpp libs/core/agents/tool_transport_test.cpp
  libs/core/changes/worker_merge_test.cpp libs/core/files/worktree_paths_test.cpp
  libs/pty_daemon/utf8_stream_decoder_test.cpp libs/pty_daemon/history.cpp libs/core/sqlite.cpp
  src/team/team_messages_test.cpp src/team/team_work_test.cpp src/base/url_test.cpp
  src/shell/event_hub_test.cpp src/browser/browser_service_test.cpp
  src/orchestration/service_start.cpp src/orchestration/service_workers.cpp src/team/team_service.cpp
  src/orchestration/host.cpp src/browser/browser_commands.cpp src/remote/server_install.cpp
  src/remote/server_install_test.cpp src/terminal/terminal_manager_ssh.cpp)
list(TRANSFORM TARN_UNITY_APART PREPEND ${PROJECT_SOURCE_DIR}/)
# The sanitized CI build compiles the libraries the same way, in its own batch size.
set(TARN_LIBRARY_UNITY_BATCH 0 CACHE STRING "Library files per unity batch; 0 compiles each on its own")
# g++ collects its garbage each time its heap has doubled, which in a batch's
# gigabytes of heap is a sixth of the compile; collecting only once the heap
# has grown fourfold costs a tenth more memory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (TARN_TEST_UNITY_BATCH OR TARN_LIBRARY_UNITY_BATCH))
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-expand=300>)
endif()

# tarn_unity(<target> <batch> <src>...): a unity build of <batch> files, the
# files listed apart each on its own.
function(tarn_unity target batch)
  if(NOT batch)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  foreach(src IN LISTS ARGN)
    if(src IN_LIST TARN_UNITY_APART)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

set(TARN_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TARN_WERROR)
  list(APPEND TARN_WARNINGS -Werror)
endif()
# GCC's flow analysis misreads sanitizer-instrumented libstdc++ (std::regex,
# std::function) as maybe-uninitialized; the plain builds keep the check.
if(TARN_SANITIZE)
  list(APPEND TARN_WARNINGS -Wno-maybe-uninitialized)
endif()

# The standard library, fmt and GoogleTest are most of what each file compiles:
# with TARN_PCH each library parses them once, into a precompiled header, and
# the test binaries share one. Only headers from outside the project go in, so
# editing one of ours still rebuilds just the files that include it. Off by default:
# g++ 12 then loses the system-header mark of the library's inlined code and
# -O2's array-bounds checks misfire inside it, so it serves the -Og sanitized build.
set(TARN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <tuple> <unordered_map> <utility> <variant> <vector> <fmt/format.h>)
set(TARN_TEST_PCH_HEADERS ${TARN_PCH_HEADERS} <condition_variable> <future> <gtest/gtest.h>)

# tarn_precompile(<target> <header>...)
function(tarn_precompile target)
  if(TARN_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# tarn_library_options(<target> [NO_PCH] [EXTRA_PCH <header>...] [SOURCES <src>...]):
# the warnings and checks of the project's library code, its precompiled
# outside headers, and unity batches when its SOURCES are given.
function(tarn_library_options target)
  cmake_parse_arguments(L "NO_PCH" "" "EXTRA_PCH;SOURCES" ${ARGN})
  target_compile_options(${target} PRIVATE ${TARN_WARNINGS} ${TARN_CODE_CHECKS})
  if(L_SOURCES)
    tarn_unity(${target} "${TARN_LIBRARY_UNITY_BATCH}" ${L_SOURCES})
  endif()
  if(NOT L_NO_PCH)
    tarn_precompile(${target} ${TARN_PCH_HEADERS} ${L_EXTRA_PCH})
  endif()
endfunction()

# tarn_sources(<out-var> <dir>...): library sources below each dir.
function(tarn_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "_(test|bench)\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# tarn_tests(<out-var> <dir>...): test sources below each dir.
function(tarn_tests out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The flags of test code. GTK's give the window shell's tests -pthread, and a
# precompiled header serves only code compiled with the same: every test file
# gets it.
set(TARN_TEST_FLAGS ${TARN_WARNINGS} ${TARN_TEST_OPTIMIZE} ${TARN_TEST_DEBUG} -pthread)

# The test binaries' one precompiled header, compiled once by a target of its
# own with the flags of test code (the project's CMakeLists.txt declares it
# before any test code): every test binary and the test helpers reuse it.
function(tarn_test_pch)
  if(NOT TARN_PCH)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tarn_test_pch.cpp CONTENT "// Compiles the tests' precompiled header.\n")
  add_library(tarn_test_pch OBJECT ${CMAKE_BINARY_DIR}/tarn_test_pch.cpp)
  target_compile_options(tarn_test_pch PRIVATE ${TARN_TEST_FLAGS})
  target_link_libraries(tarn_test_pch PRIVATE GTest::gtest fmt::fmt)
  target_precompile_headers(tarn_test_pch PRIVATE ${TARN_TEST_PCH_HEADERS})
endfunction()

# tarn_test_code(<target>): the warnings, flags and precompiled header of test code.
function(tarn_test_code target)
  target_compile_options(${target} PRIVATE ${TARN_TEST_FLAGS})
  if(TARN_PCH)
    target_precompile_headers(${target} REUSE_FROM tarn_test_pch)
  endif()
endfunction()

# tarn_test_binary(NAME <name> SOURCES <src...> LIBS <lib...>)
function(tarn_test_binary)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES OR TARN_SERVER_ONLY)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tarn_test_code(${T_NAME})
  tarn_unity(${T_NAME} "${TARN_TEST_UNITY_BATCH}" ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarn_test_support GTest::gmock GTest::gtest_main)
  # Every test case is a process of its own: a position-dependent binary
  # starts without relocating its hundreds of megabytes first, a third less
  # of each start.
  target_link_options(${T_NAME} PRIVATE -no-pie)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARN_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# tarn_test_lock(<target> <lock> <regex>): the target's tests whose names
# match <regex> run one at a time, under CTest's resource lock <lock>, while
# CTest runs others beside them. Called after tarn_test_binary in the same
# folder: the discovered names exist only when CTest reads the folder's tests,
# so the properties are set from a file it reads after them.
function(tarn_test_lock target lock regex)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${lock}_lock.cmake)
  file(CONFIGURE OUTPUT ${file} @ONLY CONTENT [=[
foreach(name IN LISTS @target@_TESTS)
  if(name MATCHES "@regex@")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "@lock@")
  endif()
endforeach()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
