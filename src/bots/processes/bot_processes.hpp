#pragma once
// The commands bots left running: each in a terminal of its own, in a
// worktree it names or else an empty folder of its own, with Tarn's own
// folders out of its sight; watched until it ends, when the bot is told how
// it ended. Kept in memory only; after a restart the registry is empty.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/isolation/isolated_run.hpp"
#include "bots/isolation/made_repositories.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/processes/command_host.hpp"
#include "bots/processes/running_command.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

inline constexpr std::size_t kRunningCommandLimit = 5;
inline constexpr std::size_t kKeptCommands = 20;
/// Under the bots folder, where a command without a project gets its empty
/// folder; the folder exists only in the command's own view.
inline constexpr std::string_view kCommandWorkFolder = ".command-work";

/// Tarn's folders that no command of a bot sees, and the sandbox that hides them.
struct PrivateFolders {
  std::vector<std::filesystem::path> folders;
  isolation::IsolationSetup isolation;
};

class BotProcesses {
 public:
  using Conversation = bot_bridge::BotSessionRef;
  /// Whether the bot may run the command line (its words joined by spaces):
  /// nothing, or the answer the bot gets.
  using CommandGate = std::function<std::expected<void, std::string>(const std::string& bot, const std::string& line)>;
  using ChangedNotifier = std::function<void(const std::string& bot)>;
  using FinishedNotifier = std::function<void(const Conversation& conversation, const std::string& message)>;

  BotProcesses(std::filesystem::path bots_root, std::shared_ptr<CommandHost> host, CommandGate gate,
               PrivateFolders hidden, std::chrono::milliseconds poll = std::chrono::seconds(1));
  /// Waits for the watch threads, which end within one poll.
  ~BotProcesses();
  BotProcesses(const BotProcesses&) = delete;
  BotProcesses& operator=(const BotProcesses&) = delete;

  /// Installs the notifier told of a bot whose list changed; a second one is ignored.
  void set_changed_notifier(ChangedNotifier notifier);
  /// Installs the notifier told of a command that ended by itself; a second one is ignored.
  void set_finished_notifier(FinishedNotifier notifier);

  /// Starts `command` for the conversation's bot, in `folder` (a worktree the
  /// caller checked the bot may use) or else an empty folder of its own, with
  /// Tarn's folders out of its sight: its session id, or the answer the bot
  /// gets (also when they cannot be kept out of its sight).
  std::expected<std::string, std::string> start_command(const Conversation& conversation, std::string_view command,
                                                        const std::optional<std::filesystem::path>& folder = {});
  /// How the bot's command `session` ended, as the bot is told, once it
  /// ended and while nobody was told: then nobody is told again. For the
  /// answer that started it, which must not say that it runs.
  std::optional<std::string> take_end(const std::string& bot, const std::string& session);
  /// The bot's commands, newest first, with the tail of each output.
  std::vector<RunningCommand> running_command_views(const std::string& bot);
  /// Stops one of the bot's commands and answers once its process group is gone.
  std::expected<void, std::string> stop_command(const std::string& bot, const std::string& session);
  /// Takes the bot's entry out and stops every command in it, telling no one:
  /// the bot is being deleted.
  void stop_bot_commands(const std::string& bot);

 private:
  struct Entry {
    std::string session;
    std::string command;
    std::shared_ptr<std::atomic<bool>> stopped;
    tarn_core::UnixSecs started_at = 0;
    // Set by whoever tells the bot of the end: the watch or the start's answer.
    std::shared_ptr<std::atomic<bool>> told;
    // Where it works, and when it started: what it made there is disarmed as it ends.
    std::optional<std::filesystem::path> worktree;
    isolation::FileTime since;
  };
  struct Shared;
  // Waits for the command to end, then disarms what it made in `worktree`
  // since `since` that gives git another repository to read and tells its end.
  static void watch(std::shared_ptr<Shared> shared, Conversation conversation, std::string session,
                    std::string command, std::shared_ptr<std::atomic<bool>> stopped,
                    std::shared_ptr<std::atomic<bool>> told, std::optional<std::filesystem::path> worktree,
                    isolation::FileTime since);
  void notify_changed(const std::string& bot);
  // The sandbox's command line that runs `words` for `bot`, and the folder its terminal starts in.
  std::expected<std::pair<std::filesystem::path, std::vector<std::string>>, std::string> out_of_sight(
      const std::string& bot, const std::vector<std::string>& words,
      const std::optional<std::filesystem::path>& worktree) const;

  std::filesystem::path bots_root_;
  CommandGate gate_;
  PrivateFolders hidden_;
  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Entry>> entries_;
};

}  // namespace tarn::bots
