#pragma once
// The desktop (window, page and backend) is a module beside the executable,
// opened only for the desktop start, so the program's other modes (terminal
// daemon, hook relay, tool CLI) start without loading GTK and WebKit.

#include <filesystem>
#include <string_view>

#include "base/args.hpp"

namespace tarn {

/// The module's file name, in the executable's folder.
inline constexpr std::string_view kDesktopModuleFile = "tarn-ide-desktop.so";

/// The module's one entry: runs the desktop start with the whole command line
/// (program name first) and gives its exit code.
inline constexpr const char* kDesktopEntrySymbol = "tarn_desktop_run";
using DesktopEntry = int (*)(int argc, const char* const* argv);

/// Where the desktop module of `executable` lies.
std::filesystem::path desktop_module_path(const std::filesystem::path& executable);

/// Where the module's libraries look their symbols up first. Searched after
/// the executable and its libraries, GTK's and WebKit's hundred thousand
/// bindings each pass some forty objects first, a good part of the start: they
/// are looked up among the module's own libraries first where nothing has to
/// come before them. Only for an executable without copy relocations, whose
/// variables of the C library (the environment, the standard streams) are the
/// ones those libraries see, and without a sanitizer's runtime (which refuses it).
enum class ModuleLookup { ExecutableFirst, OwnLibrariesFirst };

/// Opens the desktop module beside the running executable and runs the
/// desktop start in it; 101, with a line on standard error, when the module
/// cannot be found or opened. A preloaded library keeps the executable first.
int run_desktop_module(const Args& args, ModuleLookup lookup);

}  // namespace tarn
