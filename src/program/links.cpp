#include "program/links.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text_rules.hpp"
#include "ipc/command.hpp"

extern char** environ;

namespace tarn::links {
namespace {

struct Started {
  int wait_status = 0;
};

// Starts `argv` with standard input, output and error on /dev/null and waits
// for it; the error number when it cannot be started.
std::expected<Started, int> run_opener(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    raw.push_back(const_cast<char*>(arg.c_str()));
  }
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return std::unexpected(spawned);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  return Started{status};
}

constexpr std::string_view kXdgOpen[] = {"xdg-open"};
constexpr std::string_view kGioOpen[] = {"gio", "open"};
constexpr OpenerArgv kDesktopOpeners[] = {kXdgOpen, kGioOpen};

}  // namespace

bool is_openable_link(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme) || text.size() <= kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size();) {
    auto cp = tarn_core::text::decode_code_point(text, i);
    if (!cp || tarn_core::text::is_unicode_space(*cp) || tarn_core::text::is_control(*cp)) {
      return false;
    }
  }
  return true;
}

std::expected<void, error::AppError> open_link_with(std::string_view url, std::span<const OpenerArgv> openers) {
  using error::AppError;
  if (!is_openable_link(url)) {
    return std::unexpected(AppError::InvalidLink{});
  }
  std::string last_failure = "no opener program is configured";
  for (const auto& opener : openers) {
    std::vector<std::string> argv(opener.begin(), opener.end());
    argv.emplace_back(url);
    auto ran = run_opener(argv);
    if (!ran) {
      last_failure = fmt::format("could not start {}: {}", argv[0], std::strerror(ran.error()));
      continue;
    }
    const int status = ran->wait_status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return {};
    }
    if (WIFEXITED(status)) {
      return std::unexpected(AppError::OpenLink{fmt::format("{} exited with status {}", argv[0], WEXITSTATUS(status))});
    }
    return std::unexpected(AppError::OpenLink{fmt::format("{} was ended by signal {}", argv[0], WTERMSIG(status))});
  }
  return std::unexpected(AppError::OpenLink{last_failure});
}

std::expected<void, error::AppError> open_link_blocking(std::string url) { return open_link_with(url, kDesktopOpeners); }

constinit const ipc::CommandEntry kOpenLinkCommand =
    ipc::command<&open_link_blocking>({.name = "open_link",
                                       .args = {"url"},
                                       .run = ipc::RunMode::Blocking,
                                       .doc = "Opens a link in the browser. Only `https` links are opened."});

}  // namespace tarn::links
