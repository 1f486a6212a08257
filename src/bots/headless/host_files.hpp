#pragma once
// The file checks of a host profile: only the host account may reach what the
// host reads, and the Claude Code program it runs must be one nobody else can change.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "bots/headless/host_error.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::trigger_headless {

inline constexpr std::size_t kHostFileLimit = 65536;

/// The bytes of a private file (no link, one hard link, owned by `uid`, no
/// group or other bits) of at most `limit` bytes; none for anything else.
std::optional<std::string> read_private_file(const std::filesystem::path& path, uid_t uid,
                                             std::size_t limit = kHostFileLimit);

/// Ok when `path`, not followed through a link, is a directory owned by `uid`.
HostResult<void> check_owned_dir(const std::filesystem::path& path, uid_t uid);

/// The canonical path of an absolute `path` naming a regular, executable file
/// that is neither set-id nor writable by group or others, and that belongs to
/// root or to `uid`; else ClaudeNotSelected.
HostResult<std::filesystem::path> check_claude_executable(const std::filesystem::path& path, uid_t uid);

/// Opens and locks `profile`/bot-trigger-runner.lock without waiting; another
/// holder is AlreadyRunning, a file that is not private UnsafeProfile.
HostResult<tarn_core::UniqueFd> acquire_runner_lock(const std::filesystem::path& profile, uid_t uid);

}  // namespace tarn::bots::trigger_headless
