#pragma once
// The opened host profile: its checked paths, the host's Claude Code runner
// and bot chat service, its identity and the runner lock it holds. Dropping
// it closes the lock, which releases it.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bots/chat/bot_chat.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/headless/host_enrollment.hpp"
#include "bots/headless/host_error.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::trigger_headless {

struct BotHost {
  std::filesystem::path profile;
  std::filesystem::path bots;
  std::shared_ptr<claude::ClaudeCli> claude;
  std::shared_ptr<BotChat> chat;
  std::string instance;  // as enrolled when the host was opened
  HostId instance_id{};
  tarn_core::UniqueFd lock;
  std::mutex run_lock;  // held by each job run: one at a time
  // Held by each scan pass, from its claim to its job's outcome: the end of
  // the service waits for that outcome.
  std::timed_mutex pass_lock;
  uid_t uid = 0;
};

/// The Claude Code runner of a host: no tools, the profile's provider home and
/// exactly the checked executable.
std::shared_ptr<claude::ClaudeCli> new_host_claude_cli(const std::filesystem::path& bots,
                                                       const std::filesystem::path& provider_home,
                                                       const std::filesystem::path& executable);

/// Opens the host: never as root; a canonical, private profile with private
/// `bots`, `provider-home` and `provider-home/.claude`; a readable enrollment;
/// a safe Claude Code program; and the runner lock. Only the lock file may be
/// left behind by a failure.
HostResult<std::unique_ptr<BotHost>> check_bot_host_paths(const std::filesystem::path& profile,
                                                          const std::filesystem::path& claude_program);

}  // namespace tarn::bots::trigger_headless
