/*
 * Decides which program a restart should start and hands it to the shell's AppRestart, after
 * telling the terminal manager to keep its sessions. The choice depends on the environment and on
 * where the running executable lies.
 */
#include "updates/restart_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/app_restart.hpp"
#include "base/program_path.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::updates {

namespace {

// Compares whole components, not characters: "/a/mount-other/x" is not inside "/a/mount", though
// its text begins the same. A path equal to the folder counts as inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

std::optional<std::filesystem::path> restart_program(const std::optional<std::filesystem::path>& running) {
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  struct stat info {};
  // The variables may be inherited from another AppImage that started this process, so they count
  // only when this executable lies in the mounted folder.
  if (appimage != nullptr && *appimage != '\0' && appdir != nullptr && *appdir != '\0' && running &&
      inside(*running, std::filesystem::path(appdir)) && ::stat(appimage, &info) == 0 && S_ISREG(info.st_mode)) {
    return std::filesystem::path(appimage);
  }
  return running;
}

void restart_to_update(AppHandle app) {
  // As "Keep them running" at quit: the daemon's sessions outlive this copy.
  if (auto terminals = app.state.try_get<terminal::TerminalManager>()) terminals->set_keep_sessions(true);
  // The keep flag is set above because restart_into may begin ending this copy.
  auto restart = app.state.try_get<AppRestart>();
  if (!restart) return;
  auto running = current_executable();
  restart->restart_into(restart_program(running).value_or(std::filesystem::path("/proc/self/exe")));
}

constinit const ipc::CommandEntry kRestartToUpdateCommand = ipc::command<&restart_to_update>(
    {.name = "restart_to_update",
     .run = ipc::RunMode::InPlace,
     .doc = "Restarts Tarn so the installed version runs. Terminals inside the app close with it; the\n"
            "daemon's keep running, and the new version rejoins them.",
     .bare_answer = true});

}  // namespace tarn::updates
