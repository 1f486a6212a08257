/*
 * Works out how the environment of child processes must differ when the program runs from an
 * AppImage, so that they do not inherit paths into its mount. The edit is computed from a plain
 * list of variables, and install_process_env_edit applies that to the current environment and
 * hands the result to the process code.
 */
#include "core/agents/child_env.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/files/worktree_paths.hpp"

namespace tarn_core::agents {

process::EnvEdit process_env_lists(const std::vector<std::pair<std::string, std::string>>& environment) {
  const auto value_of = [&](std::string_view name) -> const std::string* {
    auto found = std::find_if(environment.begin(), environment.end(), [&](const auto& e) { return e.first == name; });
    return found == environment.end() ? nullptr : &found->second;
  };
  const std::string* appdir = value_of("APPDIR");
  // Without APPIMAGE or a non-empty APPDIR the edit stays empty and children inherit everything.
  if (value_of("APPIMAGE") == nullptr || appdir == nullptr || appdir->empty()) return {};
  const std::filesystem::path mount(*appdir);

  process::EnvEdit edit;
  for (const auto& [name, value] : environment) {
    if (name == "OWD" || name == "ARGV0" || name == "APPDIR" || name == "APPIMAGE") {
      edit.unset.push_back(name);
      continue;
    }
    std::string kept;
    bool dropped = false;
    bool first = true;
    for (std::size_t start = 0;;) {
      const std::size_t end = value.find(':', start);
      // In the last element end is npos; the huge length is cut to what remains.
      const std::string_view element = std::string_view(value).substr(start, end - start);
      // With the mount at /tmp/m, "/tmp/m/bin:/usr/bin" becomes "/usr/bin". Empty elements are
      // kept.
      if (!element.empty() && files::lies_under(std::filesystem::path(element), mount)) {
        dropped = true;
      } else {
        if (!first) kept += ':';
        kept += element;
        first = false;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Variables that lost nothing stay out of the edit, so their values pass through unchanged.
    if (!dropped) continue;
    if (kept.empty()) {
      edit.unset.push_back(name);
    } else {
      edit.set.emplace_back(name, std::move(kept));
    }
  }
  return edit;
}

void install_process_env_edit() { process::set_child_env_edit(process_env_lists(process::current_environment())); }

}  // namespace tarn_core::agents
