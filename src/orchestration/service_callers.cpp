// Who is calling and which member a tool names; the service's shared steps.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/log.hpp"
#include "orchestration/service.hpp"
#include "orchestration/session_keys.hpp"
#include "orchestration/text_units.hpp"
#include "orchestration/worker_states.hpp"

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;
using team::TeamMember;

OrchestrationService::OrchestrationService(std::shared_ptr<team::TeamService> team,
                                           std::shared_ptr<OrchestrationHost> host, ServiceTimes times)
    : team_(std::move(team)), host_(std::move(host)), times_(times) {}

// Reads the team afresh at each call and turns the store's error into the service's own kind.
Outcome<std::vector<TeamMember>> OrchestrationService::members() {
  auto members = team_->snapshot();
  if (!members) return std::unexpected(OrchestrationError::team(members.error()));
  return std::move(*members);
}

// Finds the members that stand for the calling session. A session with no match gives an empty
// list and not an error, so the callers decide what that means.
Outcome<std::vector<TeamMember>> OrchestrationService::caller_members(const std::string& session) {
  auto all = members();
  if (!all) return all;
  const auto bot = tools::bot_id_of_session(session);
  std::vector<TeamMember> mine;
  for (auto& member : *all) {
    // A bot is matched by its bot id, whatever session id its member holds; an agent is matched by
    // the session itself. The kind is tested too, so neither can pass for the other.
    const bool is_mine = bot ? member.kind == team::TeamMemberKind::Bot && member.bot_id == *bot
                             : member.kind == team::TeamMemberKind::Agent && member.session_id == session;
    if (is_mine) mine.push_back(std::move(member));
  }
  return mine;
}

// Gate for the orchestrator tools. The order of the tests sets which error the caller sees:
// Disabled, NotInTeam, WorkerCannotOrchestrate, then NotOrchestrator.
Outcome<std::vector<TeamMember>> OrchestrationService::caller_orchestrators(const std::string& session) {
  if (!host_->orchestration_settings().enabled) return std::unexpected(OrchestrationError::of(Kind::Disabled));
  auto mine = caller_members(session);
  if (!mine) return mine;
  if (mine->empty()) return std::unexpected(OrchestrationError::of(Kind::NotInTeam));
  // A worker somewhere is a worker everywhere: it never orchestrates.
  if (std::ranges::any_of(*mine, [](const TeamMember& m) { return m.dispatch_state.has_value(); })) {
    return std::unexpected(OrchestrationError::of(Kind::WorkerCannotOrchestrate));
  }
  // Memberships without the orchestrator flag are dropped: a bot in three teams that orchestrates
  // two goes on with those two.
  std::erase_if(*mine, [](const TeamMember& m) { return !m.orchestrator; });
  if (mine->empty()) return std::unexpected(OrchestrationError::of(Kind::NotOrchestrator));
  return mine;
}

// Keeps the direct children of the given orchestrators. A member without a parent, or whose parent
// is itself a worker, is left out.
Outcome<std::vector<TeamMember>> OrchestrationService::members_under(const std::vector<TeamMember>& orchestrators) {
  auto all = members();
  if (!all) return all;
  std::erase_if(*all, [&](const TeamMember& m) {
    return !m.parent_id ||
           std::ranges::none_of(orchestrators, [&](const TeamMember& o) { return o.id == *m.parent_id; });
  });
  return all;
}

Outcome<std::vector<TeamMember>> OrchestrationService::caller_members_under(const std::string& session) {
  auto orchestrators = caller_orchestrators(session);
  if (!orchestrators) return orchestrators;
  return members_under(*orchestrators);
}

// Finds a member by exact id first, then by role without regard to case. The id goes first so that
// an id picked from an AmbiguousMember error settles the choice, even if roles repeat.
Outcome<TeamMember> OrchestrationService::resolve_member(const std::vector<TeamMember>& members,
                                                         const std::string& text) {
  for (const auto& member : members) {
    if (member.id == text) return member;
  }
  // Only the role search uses the trimmed text; the id above has to match as given.
  const std::string_view trimmed = text_units::trim(text);
  auto same_role = [&](const TeamMember& m) {
    return m.role.size() == trimmed.size() &&
           std::ranges::equal(m.role, trimmed, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  };
  // Pointers into the caller's list, which stays in place for the whole call.
  std::vector<const TeamMember*> matches;
  for (const auto& member : members) {
    if (same_role(member)) matches.push_back(&member);
  }
  // A role has to be unique. With two members called "Tester", "tester" matches both and the error
  // lists the two ids.
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) return std::unexpected(OrchestrationError::of(Kind::NoMemberUnderYou, text));
  std::vector<std::string> ids;
  for (const auto* member : matches) ids.push_back(member->id);
  return std::unexpected(
      OrchestrationError{Kind::AmbiguousMember, std::string(trimmed), fmt::format("{}", fmt::join(ids, ", "))});
}

// The stored state alone isn't enough: it can still say Running after the terminal has ended,
// until a check corrects it.
bool OrchestrationService::worker_runs(const TeamMember& member) {
  return member.dispatch_state == team::DispatchState::Running && member.session_id &&
         host_->terminal_alive(*member.session_id);
}

namespace {

// The host's view of terminals, as the worker states read them.
class HostTerminals final : public WorkerTerminals {
 public:
  // Thin adapter that lets the worker states ask the live host. It holds a reference, so it must
  // not outlast the host; fill_worker_states makes one for a single call.
  explicit HostTerminals(OrchestrationHost& host) : host_(host) {}
  bool terminal_alive(const std::string& id) const override { return host_.terminal_alive(id); }
  std::optional<AgentStatus> terminal_agent_status(const std::string& id) const override {
    return host_.terminal_agent_status(id);
  }

 private:
  OrchestrationHost& host_;
};

}  // namespace

void OrchestrationService::fill_worker_states(std::vector<TeamMember>& members) {
  orchestration::fill_worker_states(members, HostTerminals(*host_));
}

// Takes the picture of the worktree that a turn's changes are later measured against.
TurnStart OrchestrationService::turn_start(const TeamMember& member, const std::string& worktree) {
  TurnStart start;
  start.worktree = worktree;
  if (auto baseline = host_->read_worktree_state(worktree)) {
    start.baseline = std::move(*baseline);
  } else {
    // The turn goes on without a baseline; turn_changes then returns nothing for it.
    tarn_core::log::error(kServiceLogTarget, "could not read the worktree when {} started a turn: {}",
                          member.id, baseline.error());
  }
  start.started_at = service::now_secs();
  // True when the turn runs in the team's own worktree, as it does for a member without an
  // execution worktree of its own.
  start.shared = worktree == member.worktree;
  return start;
}

void OrchestrationService::record_turn_start(const TeamMember& member, const std::string& worktree) {
  // Built before the lock is taken, so a slow read of the worktree doesn't hold up the other
  // turns.
  TurnStart start = turn_start(member, worktree);
  std::lock_guard lock(turn_starts_mutex_);
  // Replaces an earlier start of the same member, so changes count from the latest one.
  turn_starts_[member.id] = std::move(start);
}

// With no notice stored, check_worker treats the member as not yet reminded and may remind it
// again.
void OrchestrationService::clear_turn_notice(const std::string& member_id) {
  std::lock_guard lock(turn_notices_mutex_);
  turn_notices_.erase(member_id);
}

// The notice is the member's place in the reminder steps that check_worker goes through.
void OrchestrationService::set_turn_notice(const std::string& member_id, TurnNotice notice) {
  std::lock_guard lock(turn_notices_mutex_);
  turn_notices_[member_id] = notice;
}

namespace service {

// Wall-clock seconds for stored times, held at 0 for a clock set before 1970. Deadlines use the
// steady clock instead, which a change of the system time doesn't move.
std::int64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

}  // namespace service
}  // namespace tarn::orchestration
