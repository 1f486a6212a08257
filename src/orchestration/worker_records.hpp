#pragma once
// The records the orchestration tools pass between their steps and answer
// with: a started worker, an added member and how its start went, the answer
// to a question, what a worker read shows, and the start of a worker's turn.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orchestration/orchestration_host.hpp"
#include "team/team_model.hpp"

namespace tarn::orchestration {

struct StartedWorker {
  std::string member_id;
  std::string session_id;
  std::string worktree;
  HarnessId agent = HarnessId::Claude;
};

struct StartNotAttempted {};
struct StartFailed {
  std::string text;
};
using StartOutcome = std::variant<StartNotAttempted, StartFailed, StartedWorker>;

struct AddedMember {
  team::TeamMember member;
  StartOutcome outcome;
};

/// What a question typed into a worker or teammate brought back.
struct AskAnswer {
  std::optional<std::string> report;
  std::string output;
  bool running = false;
  std::optional<AgentStatus> status;
};

/// What `tarn_worker_read` shows of a worker.
struct WorkerRead {
  std::vector<std::string> reports;
  std::string output;
  bool running = false;
  std::optional<AgentStatus> status;
};

/// One message as `tarn_check` hands it over.
struct CheckMessage {
  std::string kind;
  std::string member_id;
  std::string body;
};

/// A worker in `tarn_check`'s list.
struct CheckWorker {
  team::TeamMember member;
  bool running = false;
};

/// The start of a worker's turn: where, the baseline then, when, and whether
/// the worker shares the team's worktree.
struct TurnStart {
  std::string worktree;
  std::optional<TurnBaseline> baseline;
  std::int64_t started_at = 0;
  bool shared = false;
};

}  // namespace tarn::orchestration
