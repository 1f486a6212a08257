#pragma once
// What each worker a bot's thread started shows in that thread: waiting,
// running, waiting for the person, a turn that ended without a report, or
// its outcome. Read afresh on every call; nothing is kept.

#include <expected>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestration/worker_terminals.hpp"
#include "team/team_service.hpp"

namespace tarn::orchestration {

enum class ProgressState { Waiting, Running, NeedsYou, TurnEnded, Done, Failed, Stopped };

struct WorkerProgress {
  std::string member_id;
  std::string role;
  ProgressState state = ProgressState::Waiting;
  friend bool operator==(const WorkerProgress&, const WorkerProgress&) = default;
};

namespace worker_progress {

/// The workers `origin` (a bot's session key) started, oldest first, or the refusal's text:
/// "only a bot's thread has workers to show", or the Team's failure.
std::expected<std::vector<WorkerProgress>, std::string> thread_progress(team::TeamService& team,
                                                                        const WorkerTerminals& terminals,
                                                                        const std::string& origin);

}  // namespace worker_progress
}  // namespace tarn::orchestration

template <>
struct tarn_core::json::Mapping<tarn::orchestration::ProgressState> {
  using E = tarn::orchestration::ProgressState;
  static constexpr std::string_view name = "ProgressState";
  static constexpr std::string_view doc = "What a worker shows in the thread that started it.";
  static constexpr auto names = enum_names<E>({
      {E::Waiting, "waiting", "Its task waits for the tasks it depends on."},
      {E::Running, "running"},
      {E::NeedsYou, "needsYou", "The worker waits for an answer that only a person can give, in its terminal."},
      {E::TurnEnded, "turnEnded",
       "The worker's turn ended and it sent no report. It may still have work, so the task is not finished."},
      {E::Done, "done"},
      {E::Failed, "failed"},
      {E::Stopped, "stopped", "Cancelled, or its process ended while the task still ran."},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::orchestration::WorkerProgress> {
  using T = tarn::orchestration::WorkerProgress;
  static constexpr std::string_view name = "WorkerProgress";
  static constexpr std::string_view doc =
      "One worker of the thread, with the state it shows. Its output and its reports are not part of it.";
  static constexpr auto fields =
      std::tuple{field("memberId", &T::member_id), field("role", &T::role), field("state", &T::state)};
};
