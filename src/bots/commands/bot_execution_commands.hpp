#pragma once
// The bot's "Execution access" settings: its mode, whether isolated local
// commands run here, its host exceptions and the pending tasks of its direct
// chats that can take a one-task exception. Served to the main window only;
// failures are plain English texts.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bots/store/execution_policy.hpp"
#include "core/json_record.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::remote {
class RemoteState;
}
namespace tarn::team {
class TeamService;
}

namespace tarn::bots {

/// A pending task of the bot's direct chats, as the settings list it.
struct ExecutionTask {
  std::string id;
  std::string title;
  std::string host_id;
  std::string worktree;
  bool access_granted = false;
  std::optional<std::string> host_error;
  friend bool operator==(const ExecutionTask&, const ExecutionTask&) = default;
};

/// What the "Execution access" section shows.
struct ExecutionSettings {
  ExecutionMode mode = ExecutionMode::Legacy;
  std::optional<std::string> isolation_error;
  std::vector<std::string> always_hosts;
  std::vector<ExecutionTask> tasks;
  friend bool operator==(const ExecutionSettings&, const ExecutionSettings&) = default;
};

/// The settings of an existing bot; `probe` tells whether isolated commands run.
std::expected<ExecutionSettings, std::string> read_execution_settings(
    const std::filesystem::path& root, team::TeamService& team, remote::RemoteState* remote, const std::string& bot,
    const std::function<std::optional<std::string>()>& probe);

/// Changes one host exception of an existing bot, after the host and task checks.
std::expected<void, std::string> change_host_grant(const std::filesystem::path& root, team::TeamService& team,
                                                   remote::RemoteState* remote, const std::string& bot,
                                                   const std::string& host_id, HostGrantChange change,
                                                   const std::optional<std::string>& task_id);

extern const ipc::CommandEntry kBotsExecutionSettingsCommand;
extern const ipc::CommandEntry kBotsExecutionSetModeCommand;
extern const ipc::CommandEntry kBotsExecutionHostGrantCommand;

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ExecutionTask> {
  using T = tarn::bots::ExecutionTask;
  static constexpr std::string_view name = "ExecutionTask";
  static constexpr std::string_view doc = " A pending task from a direct chat that can take a one-task host exception.";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),
                 field("title", &T::title),
                 field("hostId", &T::host_id).doc(" \"local\", an SSH host id, or \"\" when it cannot be told."),
                 field("worktree", &T::worktree),
                 field("accessGranted", &T::access_granted),
                 field("hostError", &T::host_error)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ExecutionSettings> {
  using T = tarn::bots::ExecutionSettings;
  static constexpr std::string_view name = "ExecutionSettings";
  static constexpr std::string_view doc = " A bot's execution mode, isolation check, host exceptions and eligible tasks.";
  static constexpr auto fields =
      std::tuple{field("mode", &T::mode), field("isolationError", &T::isolation_error),
                 field("alwaysHosts", &T::always_hosts), field("tasks", &T::tasks)};
};
