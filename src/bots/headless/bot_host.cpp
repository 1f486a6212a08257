/*
 * Opens a bot host from a profile folder. The checks run in a fixed order, from the user and the
 * folders through the enrollment and the program to the runner lock, and the first failure is
 * returned. The host is built only once all have passed, so a BotHost returned from here holds the
 * lock.
 */
#include "bots/headless/bot_host.hpp"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "bots/chat/assembled_turn_prompt.hpp"
#include "bots/engines/claude/claude_host_checks.hpp"
#include "bots/headless/host_files.hpp"
#include "bots/prompt/system_prompt.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

namespace {

// The named components, so that "//" and "." do not count and ".." does.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "/" || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// fs::canonical resolves links and ".." and fails on a missing path, so a profile reached through
// a link gives different components and is refused. A doubled or trailing slash makes no
// difference.
bool is_canonical(const fs::path& profile) {
  std::error_code failed;
  const fs::path canonical = fs::canonical(profile, failed);
  return !failed && components(canonical) == components(profile);
}

}  // namespace

std::shared_ptr<claude::ClaudeCli> new_host_claude_cli(const fs::path& bots, const fs::path& provider_home,
                                                       const fs::path& executable) {
  return std::make_shared<claude::ClaudeCli>(claude::ClaudeCliOptions{
      .home = provider_home,
      .bots_root = bots,
      .program = executable.string(),
      .headless = true,
      .base_prompt = std::string(prompt::base_prompt()),
      .prompt_tail = prompt::with_prompt_tail,
  });
}

HostResult<std::unique_ptr<BotHost>> check_bot_host_paths(const fs::path& profile, const fs::path& claude_program) {
  struct stat self {};
  // The owner of /proc/self is taken as the user running the process, and the later checks compare
  // against that id. Without a readable /proc the host does not open.
  if (::stat("/proc/self", &self) != 0 || self.st_uid == 0) return host_error(HostErrorKind::UnsafeProfile);
  const uid_t uid = self.st_uid;
  // The leading slash is tested apart because components drops it: from the root folder, "srv/bot"
  // and its canonical "/srv/bot" would compare equal.
  if (!profile.string().starts_with("/") || !is_canonical(profile)) return host_error(HostErrorKind::UnsafeProfile);
  for (const fs::path& folder : {profile, profile / "bots", profile / "provider-home", profile / "provider-home/.claude"}) {
    if (claude::check_private_folder(folder) != claude::HostCheck::Ok) return host_error(HostErrorKind::UnsafeProfile);
  }
  auto enrollment = load_host_profile(profile, uid);
  if (!enrollment) return std::unexpected(std::move(enrollment.error()));
  const auto instance = parse_canonical_id(enrollment->instance);
  if (!instance) return host_error(HostErrorKind::NotEnrolled);
  auto program = check_claude_executable(claude_program, uid);
  if (!program) return std::unexpected(std::move(program.error()));
  // Taken last, so a host refused by an earlier check never holds the lock.
  auto lock = acquire_runner_lock(profile, uid);
  if (!lock) return std::unexpected(std::move(lock.error()));

  auto host = std::make_unique<BotHost>();
  host->profile = profile;
  host->bots = profile / "bots";
  host->claude = new_host_claude_cli(host->bots, profile / "provider-home", *program);
  // The chat shares the runner stored in `claude`, so that has to be set first.
  host->chat = std::make_shared<BotChat>(host->bots, host->claude, std::make_shared<AssembledTurnPrompt>());
  host->instance = enrollment->instance;
  host->instance_id = *instance;
  host->lock = std::move(*lock);
  host->uid = uid;
  return host;
}

}  // namespace tarn::bots::trigger_headless
