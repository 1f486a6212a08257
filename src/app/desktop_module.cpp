#include "app/desktop_module.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/program_path.hpp"
#include "base/start_failure.hpp"

namespace tarn {
namespace {

// A preloaded library (an allocator, a memory checker) must come first for the
// desktop's libraries as it does for the executable: their own dependencies
// would come before it.
bool preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && *preload != '\0';
}

}  // namespace

std::filesystem::path desktop_module_path(const std::filesystem::path& executable) {
  return executable.parent_path() / kDesktopModuleFile;
}

int run_desktop_module(const Args& args, ModuleLookup lookup) {
  // Only the module beside our own executable, by absolute path: never one
  // found through the library search path or the current folder. Bound
  // lazily: binding every function of GTK, WebKit and their libraries at once
  // is a large part of the start, and the module is built with this program,
  // so a missing symbol is a build fault, not something to check at load.
  const auto executable = current_executable();
  if (!executable) {
    report_start_failure("the desktop could not be loaded: the program's own path is unknown");
    return 101;
  }
  const auto path = desktop_module_path(*executable);
  const int own_first = lookup == ModuleLookup::OwnLibrariesFirst && !preloaded() ? RTLD_DEEPBIND : 0;
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | own_first);
  if (module == nullptr) {
    report_start_failure(std::string("the desktop could not be loaded: ") + ::dlerror());
    return 101;
  }
  // Left open: the desktop's threads and exit steps live until the process ends.
  auto entry = reinterpret_cast<DesktopEntry>(::dlsym(module, kDesktopEntrySymbol));
  if (entry == nullptr) {
    report_start_failure(fmt::format("the desktop could not be loaded: {} has no {}", path.string(), kDesktopEntrySymbol));
    return 101;
  }
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  return entry(static_cast<int>(argv.size()), argv.data());
}

}  // namespace tarn
