#include "pty_daemon/daemon_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/child_start.hpp"
#include "core/descriptors.hpp"
#include "core/process.hpp"

namespace pty_daemon::client {

std::expected<void, std::string> spawn_daemon_process(const std::filesystem::path& program,
                                                      const std::filesystem::path& folder) {
  using tarn_core::child_start::FdStep;
  tarn_core::child_start::Plan plan;
  for (int fd : {0, 1, 2}) plan.steps.push_back({FdStep::Kind::OpenNull, -1, fd, fd == 0 ? O_RDONLY : O_WRONLY});
  // Nothing of the caller (pipes, terminals, sockets) may be held open by the daemon.
  plan.close_from = 3;
  // Its own session: the daemon must not share the caller's terminal signals.
  plan.new_session = true;
  sigemptyset(&plan.defaults);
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
  plan.program = program_text.c_str();
  plan.argv = argv;
  plan.envp = envp.data();
  const auto started = tarn_core::child_start::start(plan);
  if (!started) return std::unexpected(tarn_core::descriptors::error_text(started.error()));
  const pid_t pid = *started;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace pty_daemon::client
