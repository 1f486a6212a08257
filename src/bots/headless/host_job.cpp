/*
 * Runs one claimed job as a bot turn in a conversation whose name is derived from the job. The
 * request is compared with the host, the enrollment and the bot folder before anything is created
 * on disk; then the conversation is opened, checked for confidentiality and given the turn. The
 * host's run lock is held throughout, so turns started here do not overlap.
 */
#include "bots/headless/host_job.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "bots/accounts/owner_key.hpp"
#include "bots/headless/host_admission.hpp"
#include "bots/headless/host_files.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/triggers/automatic_thread.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kThreadTitle = "Automation";

// The turn needs a sink for its streamed text, but the host uses just how the turn ended.
class DiscardedDeltas final : public DeltaSink {
 public:
  void delta(std::string_view) override {}
};

// An error from the chat becomes a Turn error, while a turn that ran and ended badly is still a
// result: Stopped and Interrupted merge, and Unfinished becomes NoReport.
HostResult<HostTurnResult> run_turn(BotChat& chat, const std::string& bot, const std::string& thread,
                                    const std::string& text) {
  DiscardedDeltas sink;
  auto finished = chat.trigger_turn(bot, thread, text, sink);
  if (!finished) return host_error(HostErrorKind::Turn, finished.error());
  switch (*finished) {
    case TriggerTurnEnd::Finished:
      return HostTurnResult::Report;
    case TriggerTurnEnd::Stopped:
    case TriggerTurnEnd::Interrupted:
      return HostTurnResult::Interrupted;
    case TriggerTurnEnd::Unfinished:
      break;
  }
  return HostTurnResult::NoReport;
}

// The job's conversation folder, created when it is not there yet.
HostResult<void> open_conversation(const BotHost& host, const fs::path& bot_dir, const std::string& id) {
  const fs::path threads = bot_dir / "threads";
  // An existing entry is accepted here because the next check makes sure it is a directory of this
  // account.
  if (::mkdir(threads.c_str(), 0700) != 0 && errno != EEXIST) return host_error(HostErrorKind::UnsafeProfile);
  if (auto owned = check_owned_dir(threads, host.uid); !owned) return owned;
  const fs::path folder = threads / (std::string(bot_triggers::kAutomaticThreadPrefix) + id);
  struct stat info {};
  // A folder left by an earlier run of the same job is reused once its owner is confirmed.
  if (::lstat(folder.c_str(), &info) == 0) return check_owned_dir(folder, host.uid);
  // Just ENOENT means the conversation is absent; after another lstat error nothing is created.
  if (errno != ENOENT) return host_error(HostErrorKind::UnsafeProfile);
  if (auto created = bot_triggers::create_automatic_thread(bot_dir, id, kThreadTitle); !created) {
    return host_error(HostErrorKind::Turn, created.error().message());
  }
  return {};
}

}  // namespace

// Must build the same name as run_host_job, since the serve loop records this one as the link to
// the conversation.
std::string host_thread_id(const HostId& instance, const HostId& owner, const HostId& job) {
  return std::string(bot_triggers::kAutomaticThreadPrefix) + automatic_thread_id(instance, owner, job);
}

HostResult<HostTurnResult> run_host_job(BotHost& host, const HostJobRun& run) {
  std::lock_guard one_at_a_time(host.run_lock);
  // A value-initialized job id means none was set. The bot id is tested before it becomes part of
  // a path.
  if (run.instance != host.instance_id || run.job == HostId{} || !valid_folder_id(run.bot)) {
    return host_error(HostErrorKind::NotAssigned);
  }
  const auto owner = parse_canonical_id(run.owner);
  if (!owner) return host_error(HostErrorKind::NotAssigned);
  if (auto enrolled = check_enrolled(host.profile, host.uid, host.instance, run.bot, run.owner); !enrolled) {
    return std::unexpected(std::move(enrolled.error()));
  }
  const fs::path bot_dir = host.bots / run.bot;
  if (!check_owned_dir(bot_dir, host.uid)) return host_error(HostErrorKind::NotAssigned);
  const auto marker = bot_catalog::read_owner_key(bot_dir);
  // The marker read can fail, find no marker or find another owner; the three cases are treated
  // alike. This catches a folder whose owner changed after the request was built.
  if (!marker || !*marker || **marker != run.owner) return host_error(HostErrorKind::NotAssigned);
  if (auto checked = check_headless_bot(host.bots, host.uid, run.bot); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::string id = automatic_thread_id(run.instance, *owner, run.job);
  if (auto opened = open_conversation(host, bot_dir, id); !opened) return std::unexpected(std::move(opened.error()));
  const std::string thread = std::string(bot_triggers::kAutomaticThreadPrefix) + id;
  // Asked after opening, because a reused conversation may already be confidential. If the answer
  // cannot be read, the turn does not start.
  auto confidential = host.chat->thread_is_confidential(run.bot, thread);
  if (!confidential) return host_error(HostErrorKind::Turn, confidential.error());
  if (*confidential) return host_error(HostErrorKind::ProtectedConversation);
  return run_turn(*host.chat, run.bot, thread, run.text);
}

}  // namespace tarn::bots::trigger_headless
