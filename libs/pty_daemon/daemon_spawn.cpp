#include "pty_daemon/daemon_spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/descriptors.hpp"
#include "core/process.hpp"

namespace pty_daemon::client {

std::expected<void, std::string> spawn_daemon_process(const std::filesystem::path& program,
                                                      const std::filesystem::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing of the caller (pipes, terminals, sockets) may be held open by the daemon.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own session: the daemon must not share the caller's terminal signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program_text = program.string();
  const std::string folder_text = folder.string();
  char* argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>("--pty-daemon"),
                  const_cast<char*>(folder_text.c_str()), nullptr};
  // The daemon and every shell it starts get what the process's children get.
  auto env = tarn_core::process::current_environment();
  tarn_core::process::apply_env_edit(env, tarn_core::process::child_env_edit());
  // The daemon raises its own descriptor limit; its shells get the one this process started with.
  if (const auto limit = tarn_core::descriptors::children_limit()) {
    env.emplace_back(tarn_core::descriptors::kChildrenLimitVariable, std::to_string(limit->rlim_cur));
  }
  std::vector<std::string> entries;
  std::vector<char*> envp;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) envp.push_back(entries.emplace_back(name + "=" + value).data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return std::unexpected(tarn_core::descriptors::error_text(started));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace pty_daemon::client
