#pragma once
// The activity log of one conversation, `activity.sqlite3` in its folder: one
// run per reply being produced, with the steps (tool calls) on the way, read
// by the UI by revision. Recording is best effort: a failure is logged as a
// warning and never fails a turn.

#include "bots/model/turn_records.hpp"
#include "bots/store/store_error.hpp"
#include "core/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::bot_activity {

inline constexpr std::size_t kMaxSteps = 96;
inline constexpr std::size_t kMaxRuns = 200;
inline constexpr std::size_t kChangedRunsPerRead = 40;
inline constexpr std::size_t kRepliesPerRead = 100;

/// Called with the conversation key after each committed change.
using Notifier = std::function<void(const std::string& conversation)>;

/// The connection a recorded run keeps open for its updates.
struct RunConnection {
  std::mutex mutex;
  tarn_core::sqlite::Connection db;
};

/// A recorded run, held while its turn runs. Copies share the connection.
struct ActivityHandle {
  std::string conversation;
  std::string run_id;
  std::shared_ptr<RunConnection> connection;
  Notifier notifier;
};

/// The random token that marks the rows this process recorded.
const std::string& instance_owner_token();

/// The step kind of a tool name (exact, case-sensitive); `tool` for any other.
ActivityKind step_kind_for_tool(std::string_view tool_name);

/// Records a new running run of `reply_id`; none when `suppress` is set or on failure.
std::optional<ActivityHandle> record_activity_run(const std::filesystem::path& folder, std::string conversation,
                                                  std::string_view author, std::string_view reply_id, bool suppress,
                                                  Notifier notifier = {});

/// Adds a running step for `tool_name` to the thread's current run; none
/// without one, on failure, or when its list is full.
std::optional<std::uint16_t> start_activity_step(std::string_view tool_name);

/// Closes a step of the thread's current run as finished or failed.
void finish_activity_step(std::optional<std::uint16_t> step, bool succeeded);

/// Ends the run with `outcome`; its steps still running become interrupted.
void finish_activity_run(const ActivityHandle& handle, ActivityOutcome outcome);

/// The runs changed after `revision` (newest first, at most 40) and the newest
/// run of each asked reply. Creates nothing.
std::expected<ActivitySnapshot, StoreError> read_activity(const std::filesystem::path& folder,
                                                          std::optional<std::uint32_t> revision,
                                                          const std::vector<std::string>& reply_ids);

/// Holds a run for its turn: dropped before `finish`, it ends the run as interrupted.
class ActivityGuard {
 public:
  explicit ActivityGuard(std::optional<ActivityHandle> handle) : handle_(std::move(handle)) {}
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();

  /// The run's handle, none when nothing was recorded.
  const std::optional<ActivityHandle>& handle() const { return handle_; }
  /// Ends the run with `outcome`; later calls and the drop write nothing.
  void finish(ActivityOutcome outcome);

 private:
  std::optional<ActivityHandle> handle_;
};

/// Makes `handle` the current run of this thread until dropped, then puts
/// back what the slot held before.
class CurrentRunScope {
 public:
  explicit CurrentRunScope(std::optional<ActivityHandle> handle);
  CurrentRunScope(const CurrentRunScope&) = delete;
  CurrentRunScope& operator=(const CurrentRunScope&) = delete;
  ~CurrentRunScope();

 private:
  std::optional<ActivityHandle> previous_;
};

}  // namespace tarn::bots::bot_activity
