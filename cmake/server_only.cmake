# The configuration of a tree that builds tarn-server alone, for a processor
# other than the machine's (cmake/aarch64-linux-gnu.cmake): only the libraries
# the server links, no tests. The outside libraries are Debian's: headers
# from /usr/include (the same for every processor), archives of the target
# processor from its multiarch folder.

# The program links statically: every library is found as its archive.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The server links no SQLite (the terminal history is the desktop's): the
# files that use it compile against its header and are never linked in.
find_path(TARN_SQLITE_INCLUDE sqlite3.h REQUIRED)
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SQLITE3 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TARN_SQLITE_INCLUDE})
find_package(nlohmann_json 3.10 REQUIRED)
# Header-only here: Boost's configuration files are the machine's own, and
# fmt's compiled part comes with tarn-server (its fmt_runtime.cpp).
find_path(TARN_BOOST_INCLUDE boost/version.hpp REQUIRED)
find_path(TARN_FMT_INCLUDE fmt/format.h REQUIRED)
add_library(Boost::boost INTERFACE IMPORTED)
set_target_properties(Boost::boost PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TARN_BOOST_INCLUDE})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TARN_FMT_INCLUDE})

# Size: each function in a section of its own, the unused ones dropped, no symbols.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections -s)

add_subdirectory(libs/core)
add_subdirectory(libs/pty_daemon)
add_subdirectory(libs/remote_wire)
add_subdirectory(libs/server)
add_subdirectory(apps/tarn-server)
