// Stopping, landing, dismissing and reading workers; the Team, roles and notes.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "orchestration/service.hpp"
#include "team/team_store.hpp"
#include "orchestration/session_keys.hpp"

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;
using team::TaskState;
using team::TeamMember;
using team::TeamMessageKind;

namespace {

// Carries a team store result over into an Outcome, wrapping the store's error with
// OrchestrationError::team. The void case needs its own compile-time branch, because a void result
// has no value to move out.
template <typename T>
Outcome<T> from_team(team::TeamResult<T> result) {
  if (!result) return std::unexpected(OrchestrationError::team(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

// Closes each query as unanswered and tells its asker why. The first failure returns at once, so
// queries handled before it stay ended and their messages stay posted.
Outcome<void> OrchestrationService::end_waiting_questions(const std::vector<team::TeamQuery>& queries,
                                                          const std::string& reason) {
  // Members are loaded before any query is touched, so a failed load leaves them all open. The
  // list serves only to find the role of each target.
  auto all = members();
  if (!all) return std::unexpected(all.error());
  for (const auto& query : queries) {
    auto ended = team_->end_query_without_answer(query.id);
    if (!ended) return std::unexpected(OrchestrationError::team(ended.error()));
    // A false result skips the message, so an asker hears only about a question that this call
    // ended.
    if (!*ended) continue;
    auto target = std::ranges::find_if(*all, [&](const TeamMember& m) { return m.id == query.target_id; });
    // A target no longer among the members gives an empty role, so the end iterator is never
    // dereferenced and the asker is still told.
    const std::string role = target == all->end() ? std::string() : target->role;
    // The message goes to the asker, not to the target. For role "Dev" and the reason "its worker
    // was stopped", the body starts "The question to Dev (" and ends "got no answer: its worker
    // was stopped."
    team::NewTeamMessage message{team::team_store::new_uuid_string(), query.asker_id, TeamMessageKind::NoReport,
                                 fmt::format("The question to {} ({}) got no answer: {}.", role,
                                             service::question_mark(query.id), reason),
                                 service::now_secs()};
    if (auto posted = team_->post_message(message); !posted) {
      return std::unexpected(OrchestrationError::team(posted.error()));
    }
  }
  // Sent once after the loop, even when there were no queries. worker_stop relies on this, as it
  // sends no event of its own for the states it changes.
  host_->emit_team_changed();
  return {};
}

// Shuts a worker down in steps: terminal, dispatch state, turn start, task state, then open
// questions. A failing step returns early and the steps before it are not rolled back.
Outcome<void> OrchestrationService::worker_stop(const std::string& session, const std::string& member_text) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  if (member->dispatch_state == team::DispatchState::Running) {
    if (member->session_id) {
      // The terminal is closed before the state is stored. If the host refuses, the dispatch state
      // stays Running, and a repeated stop comes through this branch again.
      if (auto closed = host_->close_worker_terminal(*member->session_id); !closed) {
        return std::unexpected(OrchestrationError::refused(closed.error()));
      }
    }
    if (auto stopped = from_team(team_->set_dispatch_state(member->id, team::DispatchState::Stopped)); !stopped) {
      return stopped;
    }
  }
  {
    // The inner block limits the lock to the erase, so the mutex is not held during the store and
    // host calls. Erasing an id that has no entry does nothing.
    std::lock_guard lock(turn_starts_mutex_);
    turn_starts_.erase(member->id);
  }
  // Only a Running task turns into Cancelled. A pending or finished task keeps its state when its
  // worker is stopped.
  if (member->task_state == TaskState::Running) {
    if (auto cancelled = from_team(team_->set_task_state(member->id, TaskState::Cancelled)); !cancelled) {
      return cancelled;
    }
  }
  // Reached even if neither the dispatch nor the task was running, so questions to an idle worker
  // are ended as well.
  auto waiting = team_->waiting_queries_for(member->id);
  if (!waiting) return std::unexpected(OrchestrationError::team(waiting.error()));
  return end_waiting_questions(*waiting, "its worker was stopped");
}

// Has the host land the worker's execution worktree onto the member's team worktree and hands back
// the host's text. The checks run from "no worktree" to "still running", and each one returns
// before the host is asked.
Outcome<std::string> OrchestrationService::worker_land(const std::string& session, const std::string& member_text) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  // Must come before the comparison below, which dereferences the optional.
  if (!member->execution_worktree) return refuse(Kind::NoWorker);
  if (*member->execution_worktree == member->worktree) {
    return std::unexpected(
        OrchestrationError::refused("this worker worked in the team's own worktree, so there is nothing to land"));
  }
  // A worker that still runs could change its worktree while it is being landed, so it has to end
  // first.
  if (worker_runs(*member)) return refuse(Kind::WorkerStillRunning, member->role);
  auto landed = host_->land_worker(*member->execution_worktree, member->worktree);
  if (!landed) return std::unexpected(OrchestrationError::refused(landed.error()));
  return std::move(*landed);
}

// Removes a member once nobody at or below it in the parent tree has a running worker. The store
// gets only the top id; the subtree collected here serves the running check.
Outcome<void> OrchestrationService::member_dismiss(const std::string& session, const std::string& member_text) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  auto all = members();
  if (!all) return std::unexpected(all.error());
  // The list grows while it is walked, level by level: with B under A and C under B, it goes from
  // A to A, B to A, B, C. Access is by index because push_back can move the elements and would
  // invalidate iterators. The duplicate check makes the walk end even if parent ids form a loop.
  std::vector<std::string> subtree{member->id};
  for (std::size_t at = 0; at < subtree.size(); ++at) {
    for (const auto& m : *all) {
      if (m.parent_id == subtree[at] && std::ranges::find(subtree, m.id) == subtree.end()) subtree.push_back(m.id);
    }
  }
  // All members are checked before anything is removed, so one running descendant blocks the whole
  // dismissal. The refusal names that descendant's role, not the role of the member asked for.
  for (const auto& id : subtree) {
    auto found = std::ranges::find_if(*all, [&](const TeamMember& m) { return m.id == id; });
    if (found != all->end() && worker_runs(*found)) return refuse(Kind::WorkerStillRunning, found->role);
  }
  auto removed = team_->remove_member(member->id);
  if (!removed) return std::unexpected(OrchestrationError::team(removed.error()));
  // The result holds an optional inside an expected: the first star reaches the optional, the
  // second the terminal's session id. The terminal is closed only after the store has removed the
  // member, so a failed removal leaves it open.
  if (*removed && host_->terminal_alive(**removed)) host_->close_worker_terminal_quietly(**removed);
  host_->emit_team_changed();
  return {};
}

// Gathers a worker's finished reports, its screen text and its live state. These are read one
// after another, not as one snapshot, so output can come from a moment just before the terminal
// ended.
Outcome<WorkerRead> OrchestrationService::worker_read(const std::string& session, const std::string& member_text) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  // Without a session id there is no terminal to read, so even stored reports are not returned for
  // such a member.
  if (!member->session_id) return refuse(Kind::NoWorker);
  const std::string& terminal = *member->session_id;
  auto screen = screen_text(terminal);
  if (!screen) return std::unexpected(screen.error());
  auto messages = team_->member_messages(member->id);
  if (!messages) return std::unexpected(OrchestrationError::team(messages.error()));
  WorkerRead read;
  for (const auto& message : *messages) {
    // Other kinds, such as the NoReport messages that end_waiting_questions posts, are left out.
    // The reports keep the order in which the store returned them.
    if (message.kind == TeamMessageKind::Done || message.kind == TeamMessageKind::Failed) read.reports.push_back(message.body);
  }
  read.output = std::move(*screen);
  read.running = host_->terminal_alive(terminal);
  read.status = host_->terminal_agent_status(terminal);
  return read;
}

// Lists the members of every worktree in which the caller is a member itself. Plain membership is
// enough; the caller need not be an orchestrator.
Outcome<std::vector<TeamMember>> OrchestrationService::team_read(const std::string& session) {
  if (!host_->orchestration_settings().enabled) return refuse(Kind::Disabled);
  auto mine = caller_members(session);
  if (!mine) return mine;
  if (mine->empty()) return refuse(Kind::NotInTeam);
  auto all = members();
  if (!all) return all;
  // Membership is compared by worktree. A caller with members in /a and /b sees everyone in those
  // two, while a member in /c is dropped.
  std::erase_if(*all, [&](const TeamMember& m) {
    return std::ranges::none_of(*mine, [&](const TeamMember& own) { return own.worktree == m.worktree; });
  });
  // Runs after the filter, so worker states are filled in only for the members that are returned.
  fill_worker_states(*all);
  return all;
}

// Runs a command in the execution worktree of a current assignment. The caller must be a bot
// session, the member must be below it, and the worktree must belong to a live row of this
// conversation's work.
Outcome<TaskCommandOutput> OrchestrationService::task_command(const std::string& session,
                                                              const std::string& member_text,
                                                              const std::string& worktree,
                                                              const std::vector<std::string>& argv) {
  // An agent's terminal session has no bot id and is turned away here. The id is also needed below
  // to look up the work.
  const auto bot = tools::bot_id_of_session(session);
  if (!bot) return refuse(Kind::NotOrchestrator);
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  // Whatever other text resolve_member accepts, only the full member id passes here, so a command
  // is never run on a loose match.
  if (member->id != member_text) return std::unexpected(OrchestrationError::invalid("Use the exact member id."));
  auto work = team_->member_work(*bot, session);
  if (!work) return std::unexpected(OrchestrationError::team(work.error()));
  // A row counts only if it is not history, waits on nothing unfinished, and is Pending or
  // Running. A finished assignment is refused even when its member and worktree match. The
  // worktree is compared as plain text, so another spelling of the same path does not match.
  auto item = std::ranges::find_if(*work, [&](const team::BotWorkRow& row) {
    return !row.is_history && !row.waits_on_unfinished && row.member_id == member->id &&
           row.execution_worktree == worktree &&
           (row.task_state == TaskState::Pending || row.task_state == TaskState::Running);
  });
  if (item == work->end()) {
    return std::unexpected(
        OrchestrationError::refused("Use a current assignment from this conversation and its exact registered worktree."));
  }
  // Project access is checked separately for the matched worktree, and a refusal returns before
  // the command starts.
  if (auto access = host_->check_project_access(session, item->execution_worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  auto ran = host_->run_task_command(session, item->execution_worktree, argv);
  if (!ran) return std::unexpected(OrchestrationError::refused(ran.error()));
  return std::move(*ran);
}

// The caller_orchestrators result is used only as a gate: its error is returned, its list is
// ignored. role_save and role_delete do the same.
Outcome<std::vector<team::TeamRole>> OrchestrationService::role_list(const std::string& session) {
  if (auto orchestrators = caller_orchestrators(session); !orchestrators) return std::unexpected(orchestrators.error());
  return from_team(team_->roles());
}

Outcome<void> OrchestrationService::role_save(const std::string& session, const std::string& name,
                                              const std::string& prompt) {
  if (auto orchestrators = caller_orchestrators(session); !orchestrators) return std::unexpected(orchestrators.error());
  return from_team(team_->save_role(name, prompt));
}

// The bool comes straight from the store, so a successful answer may still hold false. Callers
// have to test both the Outcome and its value.
Outcome<bool> OrchestrationService::role_delete(const std::string& session, const std::string& name) {
  if (auto orchestrators = caller_orchestrators(session); !orchestrators) return std::unexpected(orchestrators.error());
  return from_team(team_->delete_role(name));
}

// Settles which worktree's notes a session means. A named worktree must be one of the caller's;
// without a name, the caller must belong to exactly one.
Outcome<std::string> OrchestrationService::notes_scope(const std::string& session,
                                                       const std::optional<std::string>& worktree) {
  if (!host_->orchestration_settings().enabled) return refuse(Kind::Disabled);
  auto mine = caller_members(session);
  if (!mine) return std::unexpected(mine.error());
  // The set folds several memberships in one worktree into one entry, so they do not make the
  // choice ambiguous. It also sorts the names listed in the error.
  std::set<std::string> worktrees;
  for (const auto& m : *mine) worktrees.insert(m.worktree);
  if (worktrees.empty()) return refuse(Kind::NotInTeam);
  if (worktree) {
    if (!worktrees.contains(*worktree)) {
      return std::unexpected(OrchestrationError::invalid(fmt::format("you are not in a team of {}", *worktree)));
    }
    return *worktree;
  }
  // With only /a the answer is /a. With /a and /b the call fails and the message ends in "/a, /b".
  if (worktrees.size() == 1) return *worktrees.begin();
  return std::unexpected(OrchestrationError::invalid(
      fmt::format("you are in several worktrees, so name one with worktree: {}", fmt::join(worktrees, ", "))));
}

// Returns the note's content with the members linked to it. It takes no session, so the worktree
// has to be settled beforehand, as notes_scope does. If the second lookup fails, the content is
// dropped too.
Outcome<std::pair<std::string, std::vector<std::string>>> OrchestrationService::note_read(const std::string& worktree,
                                                                                          const std::string& name) {
  auto content = team_->read_note(worktree, name);
  if (!content) return std::unexpected(OrchestrationError::team(content.error()));
  auto linked = team_->note_members(worktree, name);
  if (!linked) return std::unexpected(OrchestrationError::team(linked.error()));
  return std::pair{std::move(*content), std::move(*linked)};
}

// Returns two lists: all note names of the worktree, and the names linked to the caller's own
// members there. A note linked to two of those members appears once in the second list.
Outcome<std::pair<std::vector<std::string>, std::vector<std::string>>> OrchestrationService::note_list(
    const std::string& session, const std::string& worktree) {
  auto names = team_->note_names(worktree);
  if (!names) return std::unexpected(OrchestrationError::team(names.error()));
  auto mine = caller_members(session);
  if (!mine) return std::unexpected(mine.error());
  std::set<std::string> linked;
  for (const auto& m : *mine) {
    if (m.worktree != worktree) continue;
    auto notes = team_->member_notes(m.id);
    if (!notes) return std::unexpected(OrchestrationError::team(notes.error()));
    linked.insert(notes->begin(), notes->end());
  }
  return std::pair{std::move(*names), std::vector<std::string>(linked.begin(), linked.end())};
}

// The change event goes out only after a successful write, so a failure is returned without one.
// note_edit works the same way.
Outcome<void> OrchestrationService::note_write(const std::string& worktree, const std::string& name,
                                               const std::string& content) {
  auto written = from_team(team_->write_note(worktree, name, content));
  if (written) host_->emit_team_changed();
  return written;
}

Outcome<void> OrchestrationService::note_edit(const std::string& worktree, const std::string& name,
                                              const std::string& old_text, const std::string& new_text) {
  auto edited = from_team(team_->edit_note(worktree, name, old_text, new_text));
  if (edited) host_->emit_team_changed();
  return edited;
}

// Being an orchestrator somewhere is not enough: one who leads only in /a gets NotOrchestrator for
// /b.
Outcome<void> OrchestrationService::note_member_check(const std::string& session, const std::string& worktree) {
  auto orchestrators = caller_orchestrators(session);
  if (!orchestrators) return std::unexpected(orchestrators.error());
  if (std::ranges::none_of(*orchestrators, [&](const TeamMember& m) { return m.worktree == worktree; })) {
    return refuse(Kind::NotOrchestrator);
  }
  return {};
}

// Links a note to a member, or unlinks it when the flag is false. Both ways pass the same
// orchestrator check and resolve the member alike.
Outcome<void> OrchestrationService::note_link(const std::string& session, const std::string& worktree,
                                              const std::string& name, const std::string& member_text, bool linked) {
  if (auto ok = note_member_check(session, worktree); !ok) return ok;
  auto all = members();
  if (!all) return std::unexpected(all.error());
  // Narrowing the list before resolving keeps the member text from matching someone in another
  // worktree.
  std::erase_if(*all, [&](const TeamMember& m) { return m.worktree != worktree; });
  auto member = resolve_member(*all, member_text);
  if (!member) return std::unexpected(member.error());
  // The lambda keeps only success or failure of unlink_note, so both arms of the conditional have
  // the type Outcome<void>.
  Outcome<void> done = linked ? from_team(team_->link_note(worktree, name, member->id))
                              : [&]() -> Outcome<void> {
    auto unlinked = team_->unlink_note(worktree, name, member->id);
    if (!unlinked) return std::unexpected(OrchestrationError::team(unlinked.error()));
    return {};
  }();
  if (done) host_->emit_team_changed();
  return done;
}

Outcome<void> OrchestrationService::note_delete(const std::string& session, const std::string& worktree,
                                                const std::string& name) {
  if (auto orchestrators = caller_orchestrators(session); !orchestrators) return std::unexpected(orchestrators.error());
  auto deleted = from_team(team_->delete_note(worktree, name));
  if (deleted) host_->emit_team_changed();
  return deleted;
}

}  // namespace tarn::orchestration
