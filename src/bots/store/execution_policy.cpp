/*
 * Turns policy requests into reads and rewrites of two small JSON files. A change to the policy
 * file goes through change_policy_file, which loads the document, hands it to a callback and saves
 * it only if the callback answers true. Queries call load_policy and work on their own copy, so
 * they see whichever file was last written. host_access joins the two paths: it decides from a
 * plain read, then may use up a one-task grant through a locked change that checks the grant
 * again. The worker registry follows the same load, compare and write steps under the same mutex.
 */
#include "bots/store/execution_policy.hpp"

#include <algorithm>
#include <functional>

#include "bots/model/bot_session_key.hpp"
#include "bots/store/policy_folder_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using PolicyFailure = std::unexpected<std::string>;

constexpr std::string_view kPolicyFolderUnavailable = "The execution policy directory is unavailable.";
// Ends in a colon and a space because load_policy appends the reader's message; kPolicyCannotSave
// is completed the same way with the error code's message.
constexpr std::string_view kPolicyCannotRead = "Cannot read execution policy: ";
constexpr std::string_view kPolicyNotRegular = "Execution policy is not a regular file of the expected size.";
constexpr std::string_view kPolicyInvalid = "The execution policy is invalid.";
constexpr std::string_view kPolicyTooLarge = "The execution policy is too large.";
constexpr std::string_view kPolicyCannotSave = "Cannot save execution policy: ";
constexpr std::string_view kPolicyNeedsWorktree = "Select Worktree only before assigning a host exception.";
constexpr std::string_view kPolicyNoTask = "Choose a pending task.";
constexpr std::string_view kPolicyOtherHost = "That task runs on a different host.";
constexpr std::string_view kPolicyTooManyPermissions = "Too many host permissions for this bot.";
constexpr std::string_view kPolicyNotDirectChat = "Host access is only available from the owner's direct bot chat.";
constexpr std::string_view kPolicyNotIsolated =
    "This agent terminal is not isolated to the worktree. Use the task command tool for isolated local commands, "
    "or have the owner grant access to this exact host.";
constexpr std::string_view kPolicyGrantChanged = "The one-task host grant expired or changed. Ask the owner to update it.";
constexpr std::string_view kPolicyRegistryInvalid = "The one-task worker registry is invalid.";
constexpr std::string_view kPolicyTooManyWorkers = "Too many one-task workers are recorded.";

PolicyFailure policy_failure(std::string_view text) { return PolicyFailure(std::string(text)); }

// Every access to either file gets its path here, so a bots root without a usable policy folder
// fails with one text before any file is touched.
std::expected<std::filesystem::path, std::string> policy_path(const std::filesystem::path& bots_root,
                                                              std::string_view name) {
  auto folder = policy_folder_of(bots_root);
  if (!folder) return policy_failure(kPolicyFolderUnavailable);
  return *folder / name;
}

// Sorting has to come first, since std::unique drops only neighbouring duplicates: b, a, a becomes
// a, a, b and then a, b. host_access relies on this order for its binary search.
void normalise_policy_hosts(std::vector<std::string>& hosts) {
  std::ranges::sort(hosts);
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
}

// Takes no lock itself; change_policy_file calls it with the lock already held.
std::expected<void, std::string> save_policy(const std::filesystem::path& bots_root,
                                             const ExecutionPolicyFile& policy, bool check_size) {
  auto path = policy_path(bots_root, kPolicyFileName);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string text = policy_json(policy);
  // The limit is the one load_policy reads with, so a text that passes here is not too long to be
  // read back: 262144 bytes pass, 262145 do not.
  if (check_size && text.size() > kPolicyFileLimit) return policy_failure(kPolicyTooLarge);
  if (auto written = tarn_core::private_file::write_private_file(*path, text); !written) {
    return PolicyFailure(std::string(kPolicyCannotSave) + written.error().code.message());
  }
  return {};
}

// One change of the policy under the lock: load, change, save. A change that
// answers false leaves the file unwritten.
std::expected<void, std::string> change_policy_file(
    const std::filesystem::path& bots_root,
    const std::function<std::expected<bool, std::string>(ExecutionPolicyFile&)>& change, bool check_size = true) {
  // Held until the save has returned. If it covered only the write, two changes could load the
  // same document and the later save would drop the earlier change.
  std::lock_guard lock(execution_policy_lock());
  // load_policy does not lock, which is what allows the call here with the mutex held. Its failure
  // returns before save_policy, so a file that was refused is left as it is.
  auto policy = load_policy(bots_root);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto write = change(*policy);
  // The callback may already have altered the loaded document when it fails; that copy is simply
  // dropped, so callbacks need not undo anything.
  if (!write) return std::unexpected(std::move(write.error()));
  if (!*write) return {};
  return save_policy(bots_root, *policy, check_size);
}

// Always-allowed hosts and one-task grants share a single budget, so 255 hosts and one task
// already reach kMaxHostPermissions.
std::size_t host_permission_count(const BotPolicy& entry) { return entry.hosts.size() + entry.once.size(); }

}  // namespace

// One mutex serves both files and every bots root in the process. It is not recursive, so a caller
// that holds it must not call set_mode, forget_bot or another function that locks it again.
std::mutex& execution_policy_lock() {
  static std::mutex lock;
  return lock;
}

// Returns the JSON library's own message on failure; load_policy replaces that message with a
// fixed text. Hosts are normalised on the way in, so a document with unsorted or repeated hosts is
// accepted and put in order.
std::expected<ExecutionPolicyFile, std::string> parse_policy(std::string_view text) {
  // A bot or task given twice keeps its later entry.
  auto value = json::parse(text, json::Duplicates::KeepLast);
  if (!value) return std::unexpected(std::move(value.error().message));
  auto policy = json::from_value<ExecutionPolicyFile>(*value);
  if (!policy) return std::unexpected(std::move(policy.error().message));
  for (auto& [bot, entry] : *policy) normalise_policy_hosts(entry.hosts);
  return std::move(*policy);
}

std::string policy_json(const ExecutionPolicyFile& policy) {
  // Works on a copy because the argument is const and its hosts may have been filled in by hand,
  // in any order. Bot and task ids need no sorting, as std::map already keeps them ordered.
  ExecutionPolicyFile sorted = policy;
  for (auto& [bot, entry] : sorted) normalise_policy_hosts(entry.hosts);
  return json::to_json(sorted);
}

std::expected<ExecutionPolicyFile, std::string> load_policy(const std::filesystem::path& bots_root) {
  auto path = policy_path(bots_root, kPolicyFileName);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_policy_folder_file(*path, kPolicyFileLimit);
  if (!text) {
    if (text.error().kind == PolicyReadFault::Kind::NotRegular) return policy_failure(kPolicyNotRegular);
    return PolicyFailure(std::string(kPolicyCannotRead) + text.error().message);
  }
  // The outer result tells whether the read worked, the inner optional whether there was a file. A
  // missing file gives an empty policy, whereas a file of zero bytes has a text, reaches
  // parse_policy and is refused as invalid.
  if (!*text) return ExecutionPolicyFile{};
  auto policy = parse_policy(**text);
  if (!policy) return policy_failure(kPolicyInvalid);
  return std::move(*policy);
}

// A policy that cannot be read is an error here, not Legacy; only a document that loaded and lacks
// the bot gives the default.
std::expected<ExecutionMode, std::string> execution_mode_of(const std::filesystem::path& bots_root,
                                                            std::string_view bot_id) {
  auto policy = load_policy(bots_root);
  if (!policy) return std::unexpected(std::move(policy.error()));
  const auto found = policy->find(std::string(bot_id));
  return found == policy->end() ? ExecutionMode::Legacy : found->second.mode;
}

std::expected<PolicyEntry, std::string> bot_policy_entry(const std::filesystem::path& bots_root,
                                                         std::string_view bot_id) {
  auto policy = load_policy(bots_root);
  if (!policy) return std::unexpected(std::move(policy.error()));
  PolicyEntry entry;
  if (const auto found = policy->find(std::string(bot_id)); found != policy->end()) {
    entry.hosts = found->second.hosts;
    // Only the task ids are passed on; the origin, member and worktree of each grant stay behind.
    for (const auto& [task, grant] : found->second.once) entry.granted_tasks.insert(task);
  }
  return entry;
}

std::expected<void, std::string> set_mode(const std::filesystem::path& bots_root, std::string_view bot_id,
                                          ExecutionMode mode) {
  return change_policy_file(bots_root, [&](ExecutionPolicyFile& policy) -> std::expected<bool, std::string> {
    // operator[] creates a missing bot as Legacy with no exceptions, so asking for Legacy on an
    // unknown bot still writes an explicit entry.
    BotPolicy& entry = policy[std::string(bot_id)];
    // The whole entry is replaced on a real change, so grants made under Worktree do not come back
    // after a switch to Legacy and back again.
    if (entry.mode != mode) entry = BotPolicy{.mode = mode, .hosts = {}, .once = {}};
    return true;
  });
}

std::expected<void, std::string> set_new_bot_policy(const std::filesystem::path& bots_root, std::string_view bot_id) {
  return change_policy_file(bots_root, [&](ExecutionPolicyFile& policy) -> std::expected<bool, std::string> {
    // Assigns without looking at what is there, so hosts left under a reused id are not inherited
    // by the new bot.
    policy[std::string(bot_id)] = BotPolicy{.mode = ExecutionMode::Worktree, .hosts = {}, .once = {}};
    return true;
  });
}

NewBotPolicy new_bot_execution_policy(const std::filesystem::path& bots_root) {
  // Both callbacks capture the path by value, because they can be called after the reference
  // passed in has gone.
  return NewBotPolicy{[bots_root](std::string_view id) { return set_new_bot_policy(bots_root, id); },
                      [bots_root](std::string_view id) {
                        // The undo callback has no result to return, so a failure is logged and
                        // otherwise dropped.
                        if (auto forgot = forget_bot(bots_root, id); !forgot) {
                          tarn_core::log::warn("bots", "could not remove a bot's execution policy: {}", forgot.error());
                        }
                      }};
}

std::expected<void, std::string> forget_bot(const std::filesystem::path& bots_root, std::string_view bot_id) {
  return change_policy_file(
      bots_root,
      [&](ExecutionPolicyFile& policy) -> std::expected<bool, std::string> {
        // erase gives the number of entries removed. For an unknown bot that is 0, the callback
        // answers false and the file is not rewritten.
        return policy.erase(std::string(bot_id)) > 0;
      },
      /*check_size=*/false);
}

std::expected<void, std::string> apply_host_grant(const std::filesystem::path& bots_root, std::string_view bot_id,
                                                  std::string_view host_id, HostGrantChange change,
                                                  const std::optional<TaskException>& task) {
  return change_policy_file(bots_root, [&](ExecutionPolicyFile& policy) -> std::expected<bool, std::string> {
    // Edits a copy that is stored back only after all checks pass. For an unknown bot operator[]
    // adds a Legacy entry to the loaded document, but the mode check then fails and nothing of it
    // is saved.
    BotPolicy entry = policy[std::string(bot_id)];
    if (entry.mode != ExecutionMode::Worktree) return policy_failure(kPolicyNeedsWorktree);
    const std::string host(host_id);
    switch (change) {
      case HostGrantChange::Allow:
        entry.hosts.push_back(host);
        // Runs before the count below, so allowing a host that is already listed does not use up
        // another permission.
        normalise_policy_hosts(entry.hosts);
        break;
      case HostGrantChange::Revoke:
        std::erase(entry.hosts, host);
        // Task grants for the host go too; otherwise a worker could still start there through a
        // grant given earlier.
        std::erase_if(entry.once, [&](const auto& grant) { return grant.second.host == host; });
        break;
      case HostGrantChange::AllowTask:
      case HostGrantChange::RevokeTask:
        if (!task) return policy_failure(kPolicyNoTask);
        // The host is named twice, in the argument and in the task's grant, and the two must agree
        // before a grant is stored or removed.
        if (task->second.host != host) return policy_failure(kPolicyOtherHost);
        if (change == HostGrantChange::AllowTask) {
          // Replaces the grant of a task that already has one, so a task never counts twice
          // towards the limit.
          entry.once.insert_or_assign(task->first, task->second);
        } else {
          entry.once.erase(task->first);
        }
        break;
    }
    // Counts the result of the change, not the state before it: going from 255 to 256 is accepted,
    // going from 256 to 257 is refused.
    if (host_permission_count(entry) > kMaxHostPermissions) return policy_failure(kPolicyTooManyPermissions);
    policy[std::string(bot_id)] = std::move(entry);
    return true;
  });
}

std::expected<HostAccess, std::string> host_access(const std::filesystem::path& bots_root, std::string_view bot_id,
                                                   const OnceGrant& grant, const std::optional<std::string>& task_id,
                                                   bool consume) {
  // Reads without the lock. consume_one_task_grant locks the same mutex further down, so holding
  // it here would make this thread lock it twice.
  auto policy = load_policy(bots_root);
  if (!policy) return std::unexpected(std::move(policy.error()));
  const auto found = policy->find(std::string(bot_id));
  // Comes before the origin check, so a bot without isolation gets NotIsolated for a channel
  // origin as well, not an error.
  if (found == policy->end() || found->second.mode == ExecutionMode::Legacy) return HostAccess::NotIsolated;
  const BotPolicy& entry = found->second;
  const auto origin = bot_bridge::parse_bot_session_key(grant.origin);
  // Applies to both kinds of exception: even an always-allowed host is refused when the key does
  // not parse, names a channel or belongs to another bot.
  if (!origin || origin->is_channel || origin->bot_id != bot_id) return policy_failure(kPolicyNotDirectChat);
  // Checked before the task grants, so a start on an always-allowed host leaves the task's grant
  // unused.
  if (std::ranges::binary_search(entry.hosts, grant.host)) return HostAccess::AlwaysHost;
  if (task_id) {
    // All four fields have to match. A grant for /work/ana does not cover the same task started in
    // another worktree.
    if (const auto once = entry.once.find(*task_id); once != entry.once.end() && once->second == grant) {
      if (consume) {
        // The read above was not locked, so the grant is compared again under the lock. If two
        // starts both see the grant for w1, one removes it and the other gets kPolicyGrantChanged
        // instead of OneTask.
        if (auto used = consume_one_task_grant(bots_root, bot_id, *task_id, grant); !used) {
          return std::unexpected(std::move(used.error()));
        }
      }
      return HostAccess::OneTask;
    }
  }
  return policy_failure(kPolicyNotIsolated);
}

std::expected<void, std::string> consume_one_task_grant(const std::filesystem::path& bots_root,
                                                        std::string_view bot_id, const std::string& task_id,
                                                        const OnceGrant& grant) {
  return change_policy_file(bots_root, [&](ExecutionPolicyFile& policy) -> std::expected<bool, std::string> {
    const auto found = policy.find(std::string(bot_id));
    // The mode may have changed since the caller looked, so it is tested again along with the
    // grant. Each mismatch gives the same text.
    if (found == policy.end() || found->second.mode != ExecutionMode::Worktree) return policy_failure(kPolicyGrantChanged);
    const auto once = found->second.once.find(task_id);
    if (once == found->second.once.end() || once->second != grant) return policy_failure(kPolicyGrantChanged);
    found->second.once.erase(once);
    return true;
  });
}

std::expected<std::set<std::string>, std::string> load_one_task_registry(const std::filesystem::path& bots_root) {
  auto path = policy_path(bots_root, kOneTaskFileName);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_policy_folder_file(*path, kPolicyFileLimit);
  if (!text) {
    // A registry that is not a regular file and one with bad content share one text; other read
    // failures pass on the reader's message.
    if (text.error().kind == PolicyReadFault::Kind::NotRegular) return policy_failure(kPolicyRegistryInvalid);
    return std::unexpected(std::move(text.error().message));
  }
  if (!*text) return std::set<std::string>{};
  auto ids = json::from_json<std::vector<std::string>>(**text);
  if (!ids) return policy_failure(kPolicyRegistryInvalid);
  // Building a set sorts the ids and drops repeats, so a file holding b, a, b loads as a and b.
  return std::set<std::string>(ids->begin(), ids->end());
}

std::expected<void, std::string> record_one_task_worker(const std::filesystem::path& bots_root,
                                                        std::string_view terminal_id, bool add) {
  std::lock_guard lock(execution_policy_lock());
  auto ids = load_one_task_registry(bots_root);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::string id(terminal_id);
  // True when there is nothing to do: adding an id that is present, or removing one that is
  // absent. It returns before the write, so repeated calls leave the file alone.
  if (add == ids->contains(id)) return {};
  if (add) {
    ids->insert(id);
  } else {
    ids->erase(id);
  }
  const std::string text = json::to_json(std::vector<std::string>(ids->begin(), ids->end()));
  // Keeps the list within the length load_one_task_registry accepts; past it the file keeps its
  // previous content.
  if (text.size() > kPolicyFileLimit) return policy_failure(kPolicyTooManyWorkers);
  auto path = policy_path(bots_root, kOneTaskFileName);
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto written = tarn_core::private_file::write_private_file(*path, text); !written) {
    return std::unexpected(written.error().code.message());
  }
  return {};
}

}  // namespace tarn::bots
