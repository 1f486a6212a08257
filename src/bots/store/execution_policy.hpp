#pragma once
// Where the work a bot sets in motion may run: each bot's execution mode and
// its host exceptions, in bot-execution-policy.json beside the bots root, and
// the terminals of workers that run under a one-task exception, in
// bot-one-task-terminals.json. Nothing is cached: every reader reads the file
// again, and every change holds the one policy lock across its
// read-modify-write. A file that is a link, too large or invalid is never
// read nor overwritten.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"
#include "team/host_access.hpp"

namespace tarn::bots {

/// Where a bot's Team workers may run: Legacy (existing permissions, the
/// mode of a bot the policy does not name) or Worktree (worktree only).
enum class ExecutionMode { Legacy, Worktree };
using team::HostGrantChange;

/// A one-task host exception: the start of a worker it allows, all four exactly.
struct OnceGrant {
  std::string host;
  std::string origin;  // the session key of the direct-chat thread that created the task
  std::string member;
  std::string worktree;
  friend bool operator==(const OnceGrant&, const OnceGrant&) = default;
};

/// One bot's policy: its mode, its always-allowed hosts (sorted, each once)
/// and its one-task exceptions by work item id.
struct BotPolicy {
  ExecutionMode mode = ExecutionMode::Legacy;
  std::vector<std::string> hosts;
  std::map<std::string, OnceGrant> once;
  friend bool operator==(const BotPolicy&, const BotPolicy&) = default;
};

/// Every bot's policy by bot id.
using ExecutionPolicyFile = std::map<std::string, BotPolicy>;

/// What a worker start may do, as host_access answers it.
enum class HostAccess { NotIsolated, AlwaysHost, OneTask };

/// A bot's hosts and the work items that hold a one-task exception.
struct PolicyEntry {
  std::vector<std::string> hosts;
  std::set<std::string> granted_tasks;
};

/// A one-task change's work item and the exception it describes.
using TaskException = std::pair<std::string, OnceGrant>;

inline constexpr std::size_t kPolicyFileLimit = 262144;
inline constexpr std::size_t kMaxHostPermissions = 256;
inline constexpr std::string_view kPolicyFileName = "bot-execution-policy.json";
inline constexpr std::string_view kOneTaskFileName = "bot-one-task-terminals.json";

/// The lock every change of either policy file holds for its whole read-modify-write.
std::mutex& execution_policy_lock();

/// Reads the policy document strictly (unknown members, a missing member or a
/// mode other than the two names fail); hosts collapse into a sorted set.
std::expected<ExecutionPolicyFile, std::string> parse_policy(std::string_view text);

/// The document as compact JSON, bot ids, hosts and task ids in byte order.
std::string policy_json(const ExecutionPolicyFile& policy);

/// The whole policy; a missing file is an empty policy. Takes no lock.
std::expected<ExecutionPolicyFile, std::string> load_policy(const std::filesystem::path& bots_root);

/// The bot's mode, Legacy when the policy does not name it.
std::expected<ExecutionMode, std::string> execution_mode_of(const std::filesystem::path& bots_root,
                                                            std::string_view bot_id);

/// The bot's hosts and granted task ids, both empty without an entry.
std::expected<PolicyEntry, std::string> bot_policy_entry(const std::filesystem::path& bots_root,
                                                         std::string_view bot_id);

/// Stores the mode; a change of mode also drops every exception. Writes also when nothing changed.
std::expected<void, std::string> set_mode(const std::filesystem::path& bots_root, std::string_view bot_id,
                                          ExecutionMode mode);

/// A newly created bot's entry: Worktree with no exceptions, replacing any entry of that id.
std::expected<void, std::string> set_new_bot_policy(const std::filesystem::path& bots_root, std::string_view bot_id);

/// What creating a bot asks of the policy: Worktree for the new id, and the
/// entry removed again when the bot's files cannot be written.
NewBotPolicy new_bot_execution_policy(const std::filesystem::path& bots_root);

/// Removes the bot's entry; writes nothing when it had none.
std::expected<void, std::string> forget_bot(const std::filesystem::path& bots_root, std::string_view bot_id);

/// Changes one host exception of a Worktree bot; the task is needed for the one-task changes.
std::expected<void, std::string> apply_host_grant(const std::filesystem::path& bots_root, std::string_view bot_id,
                                                  std::string_view host_id, HostGrantChange change,
                                                  const std::optional<TaskException>& task);

/// Whether a worker started as `grant` describes may run with host access;
/// with `consume` a one-task exception that allows it is used up now.
std::expected<HostAccess, std::string> host_access(const std::filesystem::path& bots_root, std::string_view bot_id,
                                                   const OnceGrant& grant, const std::optional<std::string>& task_id,
                                                   bool consume);

/// Removes the task's one-task exception when it still equals `grant` exactly.
std::expected<void, std::string> consume_one_task_grant(const std::filesystem::path& bots_root,
                                                        std::string_view bot_id, const std::string& task_id,
                                                        const OnceGrant& grant);

/// The terminals of one-task workers; a missing file is none. Takes no lock.
std::expected<std::set<std::string>, std::string> load_one_task_registry(const std::filesystem::path& bots_root);

/// Adds (or with `add` false removes) a one-task worker's terminal; writes only on a change.
std::expected<void, std::string> record_one_task_worker(const std::filesystem::path& bots_root,
                                                        std::string_view terminal_id, bool add);

}  // namespace tarn::bots

// Where a bot's Team workers may run their commands.
template <>
struct tarn_core::json::Mapping<tarn::bots::ExecutionMode> {
  static constexpr auto names = enum_names<tarn::bots::ExecutionMode>(
      {{tarn::bots::ExecutionMode::Legacy, "legacy"}, {tarn::bots::ExecutionMode::Worktree, "worktree"}});
};

// The change asked for one host exception.
template <>
struct tarn_core::json::Mapping<tarn::team::HostGrantChange> {
  static constexpr auto names = enum_names<tarn::team::HostGrantChange>({{tarn::team::HostGrantChange::Allow, "allow"},
                                                                        {tarn::team::HostGrantChange::AllowTask, "allowTask"},
                                                                        {tarn::team::HostGrantChange::Revoke, "revoke"},
                                                                        {tarn::team::HostGrantChange::RevokeTask, "revokeTask"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::OnceGrant> {
  using T = tarn::bots::OnceGrant;
  static constexpr std::string_view name = "Once";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("host", &T::host), field("origin", &T::origin),
                                            field("member", &T::member), field("worktree", &T::worktree)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotPolicy> {
  using T = tarn::bots::BotPolicy;
  static constexpr std::string_view name = "BotPolicy";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("mode", &T::mode), field("hosts", &T::hosts), field("once", &T::once)};
};
