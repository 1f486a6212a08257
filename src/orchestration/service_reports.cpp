// Reports, the orchestrator's check, the worker check after a status change,
// and the reports handed to a coordinator's terminal.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "orchestration/service.hpp"
#include "team/team_store.hpp"
#include "orchestration/text_units.hpp"

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;
using team::TaskState;
using team::TeamMember;
using team::TeamMessageKind;

namespace {

// Sent when a live worker starts to need the user; the worker keeps running.
constexpr std::string_view kNeedsYouText =
    "The worker is waiting for an answer. Read its output to see the question; the user gives the answer in the "
    "worker's terminal.";
// Sent when a turn ends in a terminal that is still alive, so it tells the orchestrator not to
// count the task as failed yet.
constexpr std::string_view kTurnEndedText =
    "The worker's turn ended without a report. It may still have work running in the background, and it may report "
    "later. Wait for its next report, and count it as failed only if none comes. Read its output to see what it did.";
// Sent once the terminal or its agent is gone and the task has been set to Failed.
constexpr std::string_view kProcessEndedText =
    "The worker's process ended without a report, so nothing more comes from it. Read its output to see how far it got.";

// Returns a pointer into the given list, valid while that list stays unchanged, or null when no
// member has the id.
const TeamMember* find_member(const std::vector<TeamMember>& members, const std::string& id) {
  auto found = std::ranges::find_if(members, [&](const TeamMember& m) { return m.id == id; });
  return found == members.end() ? nullptr : &*found;
}

}  // namespace

// Takes the member's turn start out of the map and compares the worktree with it. The start is
// used up, so the same changes aren't reported twice; a second call gives nothing until a new
// start is recorded.
std::optional<TurnChanges> OrchestrationService::turn_changes(const std::string& member_id) {
  std::optional<TurnStart> start;
  {
    std::lock_guard lock(turn_starts_mutex_);
    if (auto found = turn_starts_.find(member_id); found != turn_starts_.end()) {
      start = std::move(found->second);
      turn_starts_.erase(found);
    }
  }
  // Either no start was recorded or its baseline couldn't be read, so there is nothing to compare
  // with.
  if (!start || !start->baseline) return std::nullopt;
  auto changes =
      host_->worktree_turn_changes(start->worktree, *start->baseline, start->started_at, service::now_secs(), start->shared);
  if (!changes) {
    tarn_core::log::error(kServiceLogTarget, "could not read the changes of turn {}: {}", member_id, changes.error());
    return std::nullopt;
  }
  return std::move(*changes);
}

// Ties the changes to a message that is already stored. They are an extra, so a failure is logged
// and the report stands.
void OrchestrationService::keep_report_changes(const std::string& message_id, const std::optional<TurnChanges>& changes) {
  if (!changes) return;
  if (auto kept = team_->keep_turn_changes(message_id, *changes); !kept) {
    tarn_core::log::error(kServiceLogTarget, "could not keep the changes of message {}: {}", message_id,
                          team::team_error_message(kept.error()));
  }
}

// Names the tasks that can't start because this member's task failed, with advice on how to go on.
// With no such task the text is empty.
Outcome<std::string> OrchestrationService::failed_dependents_text(const TeamMember& member) {
  auto all = members();
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> lines;
  for (const auto& m : *all) {
    // Only Pending tasks that list this member directly count; one that waits for a waiting task
    // isn't named.
    if (m.task_state == TaskState::Pending && std::ranges::find(m.depends_on, member.id) != m.depends_on.end()) {
      lines.push_back(fmt::format("The task of {} ({}) cannot start: it waits for this one, which failed.", m.role, m.id));
    }
  }
  if (lines.empty()) return std::string();
  return fmt::format("{}\n\nDecide how to go on: reassign the failed task (tarn_assign, then tarn_worker_start), or "
                     "change the task that waits.",
                     fmt::join(lines, "\n"));
}

// Wakes the session that should hear about this member. The outer result is the store's error and
// the inner one says whether there is a session; with none, it succeeds without a wake.
Outcome<void> OrchestrationService::notify_coordinator(const std::string& member_id) {
  auto notify = team_->notify_session_of(member_id);
  if (!notify) return std::unexpected(OrchestrationError::team(notify.error()));
  if (*notify) host_->wake_session(**notify);
  return {};
}

// Stores the message before the wake, so the coordinator finds it when it looks. The id goes back
// to the caller, which uses it to attach the turn's changes. An error from the wake leaves the
// message stored.
Outcome<std::string> OrchestrationService::post_status_message(const TeamMember& member, TeamMessageKind kind,
                                                               const std::string& body) {
  team::NewTeamMessage message{team::team_store::new_uuid_string(), member.id, kind, body, service::now_secs()};
  if (auto posted = team_->post_message(message); !posted) return std::unexpected(OrchestrationError::team(posted.error()));
  host_->emit_team_changed();
  if (auto woken = notify_coordinator(member.id); !woken) return std::unexpected(woken.error());
  return message.id;
}

// Settles one waiting question with a worker's report. The task state isn't touched, so the worker
// can go on with its task and report on it later.
Outcome<void> OrchestrationService::answer_by_report(const TeamMember& reporter, const team::TeamQuery& query,
                                                     const std::string& summary) {
  auto current = team_->query_by_id(query.id);
  if (!current) return std::unexpected(OrchestrationError::team(current.error()));
  // The query is no longer in the store, so the report is accepted with nothing to settle.
  if (!*current) return {};
  const std::string mark = service::question_mark(query.id);
  std::string answer = summary;
  // Cuts the mark out, first in brackets and then bare. "[q-3f2a9c1e] Use the cache" has a
  // 10-character mark, so 12 characters go with the brackets, and the trim leaves "Use the cache".
  if (auto at = answer.find("[" + mark + "]"); at != std::string::npos) answer.erase(at, mark.size() + 2);
  if (auto at = answer.find(mark); at != std::string::npos) answer.erase(at, mark.size());
  answer = std::string(text_units::trim(answer));
  // A report that holds nothing but the mark is kept whole, so the stored answer isn't empty.
  if (answer.empty()) answer = summary;
  auto changed = team_->answer_query(query.id, answer, service::now_secs());
  if (!changed) return std::unexpected(OrchestrationError::team(changed.error()));
  // The store reports no change when the query isn't open any more, which can happen between the
  // read above and this write. The answer is then refused and no message goes out.
  if (!*changed) return std::unexpected(OrchestrationError::invalid("that question is already answered or ended"));
  if (auto posted = post_member_message(TeamMessageKind::Answer, reporter.id, (*current)->asker_id, answer, false);
      !posted) {
    return std::unexpected(posted.error());
  }
  host_->emit_team_changed();
  return {};
}

// A worker's own report. It either answers a waiting question or closes the task, and the
// questions are tried first.
Outcome<void> OrchestrationService::report(const std::string& session, bool done, const std::string& summary) {
  if (!host_->orchestration_settings().enabled) return refuse(Kind::Disabled);
  auto all = members();
  if (!all) return std::unexpected(all.error());
  auto reporter_it = std::ranges::find_if(*all, [&](const TeamMember& m) {
    // The dispatch state is required, so an orchestrator or a plain team member can't report
    // through its session.
    return m.session_id == session && m.dispatch_state.has_value();
  });
  if (reporter_it == all->end()) return refuse(Kind::OnlyWorkerReports);
  const TeamMember reporter = *reporter_it;
  if (reporter.dispatch_state == team::DispatchState::Stopped) return refuse(Kind::WorkerStopped);
  const std::string trimmed(text_units::trim(summary));
  if (trimmed.empty() || text_units::count(trimmed) > 4000) {
    return std::unexpected(OrchestrationError::invalid("a report needs a summary of 1 to 4000 characters"));
  }
  auto waiting = team_->waiting_queries_for(reporter.id);
  if (!waiting) return std::unexpected(OrchestrationError::team(waiting.error()));
  // Comes before the task test below, so a worker whose task is already done can still answer a
  // teammate. The value of done isn't used on this path.
  if (auto query = service::waiting_question(*waiting, trimmed)) return answer_by_report(reporter, *query, trimmed);
  if (reporter.task_state != TaskState::Running) {
    return refuse(Kind::AlreadyReported,
                  reporter.task_state ? std::string(team::task_state_text(*reporter.task_state)) : "missing");
  }
  std::string dependents;
  if (!done) {
    // Read before anything is stored, so an error here leaves the task Running and the worker can
    // report again.
    auto text = failed_dependents_text(reporter);
    if (!text) return std::unexpected(text.error());
    dependents = std::move(*text);
  }
  // Taken at the report, so work done after it isn't counted to this turn.
  const auto changes = turn_changes(reporter.id);
  team::NewTeamMessage message{team::team_store::new_uuid_string(), reporter.id,
                               done ? TeamMessageKind::Done : TeamMessageKind::Failed,
                               service::join_paragraphs(trimmed, dependents), service::now_secs()};
  // The new task state and the message go to the store in one call.
  if (auto stored = team_->store_report(reporter.id, done ? TaskState::Done : TaskState::Failed, message); !stored) {
    return std::unexpected(OrchestrationError::team(stored.error()));
  }
  // Follows the store call because the changes are kept under the id of the message.
  keep_report_changes(message.id, changes);
  host_->release_one_task_worker(session);
  // Runs after the state is stored, so it sees this task as finished.
  if (auto released = start_released_members(); !released) return std::unexpected(released.error());
  host_->emit_team_changed();
  return notify_coordinator(reporter.id);
}

// Compares a worker's terminal with what was last noted and posts what is new. Both callers hold
// check_lock_ and pass members whose dispatch and task are Running; the lock keeps two checks from
// posting the same change twice.
Outcome<void> OrchestrationService::check_worker(const TeamMember& member) {
  if (!member.session_id) return {};
  const std::string& terminal = *member.session_id;
  const auto status = host_->terminal_agent_status(terminal);
  const std::string execution = member.execution_worktree.value_or(member.worktree);
  if (status == AgentStatus::Working) {
    {
      std::lock_guard lock(noted_mutex_);
      // Working again means a new turn, so its end may be posted once more.
      noted_turn_ends_.erase(member.id);
    }
    bool has_start;
    {
      std::lock_guard lock(turn_starts_mutex_);
      has_start = turn_starts_.contains(member.id);
    }
    // A turn that began without a recorded start gets one now, so its changes count from this
    // check. The call is outside the lock because record_turn_start takes the same mutex.
    if (!has_start && member.task_state == TaskState::Running) record_turn_start(member, execution);
  }
  const bool waiting = status == AgentStatus::NeedsYou && host_->terminal_alive(terminal);
  bool was_waiting = false;
  {
    std::lock_guard lock(needs_you_mutex_);
    // try_emplace tells the first sight of a member from later ones. A first sight leaves
    // was_waiting false, so a worker already waiting then is still announced.
    auto [slot, fresh] = needs_you_seen_.try_emplace(member.id, waiting);
    if (!fresh) {
      was_waiting = slot->second;
      slot->second = waiting;
    }
  }
  // Posts on the change alone: not waiting to waiting posts, waiting to waiting is silent, and a
  // new wait after a break posts again.
  if (waiting && !was_waiting) {
    if (auto posted = post_status_message(member, TeamMessageKind::NeedsYou, std::string(kNeedsYouText)); !posted) {
      return std::unexpected(posted.error());
    }
  }
  // An agent that left its terminal to the shell sends nothing more, as if the terminal had ended.
  const bool alive = host_->terminal_alive(terminal) && !host_->terminal_agent_left(terminal);
  if (!alive) {
    // Both states are stored before the message goes out, so a coordinator woken by it sees the
    // worker stopped and the task failed.
    if (auto stopped = team_->set_dispatch_state(member.id, team::DispatchState::Stopped); !stopped) {
      return std::unexpected(OrchestrationError::team(stopped.error()));
    }
    if (auto failed = team_->set_task_state(member.id, TaskState::Failed); !failed) {
      return std::unexpected(OrchestrationError::team(failed.error()));
    }
    auto dependents = failed_dependents_text(member);
    if (!dependents) return std::unexpected(dependents.error());
    const auto changes = turn_changes(member.id);
    auto posted = post_status_message(member, TeamMessageKind::NoReport,
                                      service::join_paragraphs(kProcessEndedText, *dependents));
    if (!posted) return std::unexpected(posted.error());
    keep_report_changes(*posted, changes);
  } else if (status == AgentStatus::Done) {
    bool noted;
    {
      std::lock_guard lock(noted_mutex_);
      noted = noted_turn_ends_.contains(member.id);
    }
    // A worker can rest at Done over many polls; the note makes that one message and not one per
    // poll.
    if (!noted) {
      const auto changes = turn_changes(member.id);
      auto posted = post_status_message(member, TeamMessageKind::NoReport, std::string(kTurnEndedText));
      if (!posted) return std::unexpected(posted.error());
      keep_report_changes(*posted, changes);
      // turn_changes used up the start. The task still runs, so a new one is set, and a later
      // report covers what changed from here on.
      if (member.task_state == TaskState::Running) record_turn_start(member, execution);
      std::lock_guard lock(noted_mutex_);
      // Noted after the message is stored, so a failed post is tried again at the next check.
      noted_turn_ends_.insert(member.id);
    }
  }
  auto queries = team_->waiting_queries_for(member.id);
  if (!queries) return std::unexpected(OrchestrationError::team(queries.error()));
  if (queries->empty()) return {};
  // Nobody is left to answer, so the open questions end at once, without a reminder.
  if (!alive) {
    set_turn_notice(member.id, TurnNotice::Settled);
    return end_waiting_questions(*queries, "its worker ended");
  }
  // Copied out under the lock, because set_turn_notice below locks the same mutex.
  std::optional<TurnNotice> notice;
  {
    std::lock_guard lock(turn_notices_mutex_);
    if (auto found = turn_notices_.find(member.id); found != turn_notices_.end()) notice = found->second;
  }
  // The worker gets one reminder before its questions are ended. In order: Done types the reminder
  // and notes Reminded; while it still shows Done nothing happens; Working moves it to
  // WorkingAfterReminder; the next Done notes Settled and ends the questions.
  if (!notice) {
    if (status == AgentStatus::Done && host_->terminal_ready_for_input(terminal)) {
      if (auto typed = host_->type_into_terminal(terminal, service::answer_reminder(*queries)); !typed) {
        tarn_core::log::error(kServiceLogTarget, "could not remind {} of its answers: {}", member.id, typed.error());
        // The notice stays unset, so a later check can try the reminder again; the failure is
        // logged and doesn't fail the check.
        return {};
      }
      for (const auto& query : *queries) {
        if (auto asked = team_->mark_report_asked(query.id); !asked) {
          return std::unexpected(OrchestrationError::team(asked.error()));
        }
      }
      set_turn_notice(member.id, TurnNotice::Reminded);
    }
  } else if (*notice == TurnNotice::Reminded && status == AgentStatus::Working) {
    set_turn_notice(member.id, TurnNotice::WorkingAfterReminder);
  } else if (*notice != TurnNotice::Reminded && status == AgentStatus::Done) {
    set_turn_notice(member.id, TurnNotice::Settled);
    return end_waiting_questions(*queries, "its turn ended again without an answer after the reminder");
  }
  return {};
}

// Checks the workers under the caller until there are unread messages or the time is up, then
// returns both the messages and the state of the workers.
Outcome<std::pair<std::vector<team::TeamMessage>, std::vector<CheckWorker>>> OrchestrationService::check_workers(
    const std::string& session, std::chrono::seconds wait) {
  auto orchestrators = caller_orchestrators(session);
  if (!orchestrators) return std::unexpected(orchestrators.error());
  std::vector<std::string> ids;
  for (const auto& o : *orchestrators) ids.push_back(o.id);
  const auto is_ours = [&](const TeamMember& m) {
    return m.parent_id && std::ranges::find(ids, *m.parent_id) != ids.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<team::TeamMessage> messages;
  while (true) {
    // Past the quit the terminals are let go of: a worker would seem to have ended.
    if (quitting_) {
      return std::unexpected(OrchestrationError::refused("The Tarn desktop is quitting. Check again once it is back."));
    }
    {
      // Held for the checks and freed before the sleep, so check_terminal_worker can run between
      // the polls.
      std::lock_guard lock(check_lock_);
      auto all = members();
      if (!all) return std::unexpected(all.error());
      for (const auto& m : *all) {
        // Stopped workers and finished tasks are passed over, so their ended terminals don't count
        // as new failures.
        if (!is_ours(m) || m.dispatch_state != team::DispatchState::Running || m.task_state != TaskState::Running) continue;
        if (auto checked = check_worker(m); !checked) return std::unexpected(checked.error());
      }
    }
    auto unread = team_->unread_messages_under(ids);
    if (!unread) return std::unexpected(OrchestrationError::team(unread.error()));
    messages = std::move(*unread);
    // Tested after a full pass, so a wait of 0 seconds still checks the workers once.
    if (!messages.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(times_.check_poll);
  }
  if (auto closed = close_finished_workers(messages); !closed) return std::unexpected(closed.error());
  // Read again because closing the finished workers may have changed their dispatch state.
  auto all = members();
  if (!all) return std::unexpected(all.error());
  std::vector<CheckWorker> workers;
  for (const auto& m : *all) {
    // Stopped workers are listed too, with their running flag false; members that were never
    // dispatched are left out.
    if (is_ours(m) && m.dispatch_state) workers.push_back({m, worker_runs(m)});
  }
  return std::pair{std::move(messages), std::move(workers)};
}

// Checks the one worker in a terminal whose status changed. A terminal without a running worker is
// no error.
Outcome<void> OrchestrationService::check_terminal_worker(const std::string& terminal) {
  if (quitting_ || !host_->orchestration_settings().enabled) return {};
  // A turn's report may come just after it ends; an agent's end hook comes before it leaves the terminal.
  const auto status = host_->terminal_agent_status(terminal);
  if (status == AgentStatus::Done || (!status && host_->terminal_alive(terminal))) {
    // Sleeps before taking the lock, so other checks aren't held up meanwhile.
    std::this_thread::sleep_for(times_.settle_delay);
  }
  std::lock_guard lock(check_lock_);
  // Read after the delay: if the report came in during it, the task isn't Running any more and no
  // message about a missing report is posted.
  auto all = members();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all) {
    if (m.session_id == terminal && m.parent_id && m.dispatch_state == team::DispatchState::Running &&
        m.task_state == TaskState::Running) {
      return check_worker(m);
    }
  }
  return {};
}

// Closes the workers whose final reports are in the list, if the settings ask for it. NoReport and
// NeedsYou messages don't close anyone, as such a worker may go on.
Outcome<void> OrchestrationService::close_finished_workers(const std::vector<team::TeamMessage>& messages) {
  if (!host_->orchestration_settings().release_finished_workers) return {};
  auto all = members();
  if (!all) return std::unexpected(all.error());
  for (const auto& message : messages) {
    if (message.kind != TeamMessageKind::Done && message.kind != TeamMessageKind::Failed) continue;
    auto current = team_->message_in_current_work(message.id);
    if (!current) return std::unexpected(OrchestrationError::team(current.error()));
    // A report from earlier work mustn't close a worker that has since been given a new task.
    if (!*current) continue;
    const TeamMember* member = find_member(*all, message.member_id);
    if (!member || member->dispatch_state != team::DispatchState::Running) continue;
    if (member->session_id) {
      if (auto closed = host_->close_worker_terminal(*member->session_id); !closed) {
        return std::unexpected(OrchestrationError::refused(closed.error()));
      }
    }
    // Stored after the terminal is closed, so a failed close leaves the worker Running.
    if (auto stopped = team_->set_dispatch_state(member->id, team::DispatchState::Stopped); !stopped) {
      return std::unexpected(OrchestrationError::team(stopped.error()));
    }
    host_->emit_team_changed();
  }
  return {};
}

// Collects the unread reports for a session with a digest of them as text. Nothing to hand over
// and a failed read both give an empty result; the failures are logged. The caller then says how
// it went through reports_delivered or reports_not_delivered.
std::optional<TakenReports> OrchestrationService::take_reports(const std::string& session) {
  if (!host_->orchestration_settings().enabled) return std::nullopt;
  // The team is read before the reports are taken, so a failure here leaves them as they were.
  auto all = members();
  if (!all) {
    tarn_core::log::error(kServiceLogTarget, "could not read the team for the reports of {}: {}", session,
                          error_text(all.error()));
    return std::nullopt;
  }
  auto taken = team_->unread_reports_for(session);
  if (!taken) {
    tarn_core::log::error(kServiceLogTarget, "could not take the reports of {}: {}", session,
                          team::team_error_message(taken.error()));
    return std::nullopt;
  }
  if (taken->empty()) return std::nullopt;
  std::vector<ReportDigestItem> items;
  for (const auto& message : *taken) {
    const TeamMember* member = find_member(*all, message.member_id);
    // A report whose member is gone from the team still goes in, with an empty role.
    items.push_back({message.member_id, member ? member->role : std::string(),
                     std::string(team::message_kind_text(message.kind)), message.body});
  }
  return TakenReports{std::move(*taken), service::report_digest(items)};
}

// Workers are closed only now, once their reports have been handed over, so a failed delivery
// leaves them open.
void OrchestrationService::reports_delivered(const std::vector<team::TeamMessage>& messages) {
  if (auto closed = close_finished_workers(messages); !closed) {
    tarn_core::log::error("tarn_ide_lib::orchestration::agent_wake",
                          "could not close the workers whose reports were handed over: {}", error_text(closed.error()));
  }
}

// The other outcome of take_reports: the same messages become unread again, so a later take or
// check can pick them up.
void OrchestrationService::reports_not_delivered(const std::vector<team::TeamMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& message : messages) ids.push_back(message.id);
  if (auto back = team_->mark_unread(ids); !back) {
    tarn_core::log::error("tarn_ide_lib::orchestration::agent_wake", "could not put the reports back among the unread: {}",
                          team::team_error_message(back.error()));
  }
}

namespace service {

// Looks for the bare mark, so a report that left out the brackets still matches. If it names
// several questions, the first in the list's order gets the answer.
std::optional<team::TeamQuery> waiting_question(const std::vector<team::TeamQuery>& queries,
                                                const std::string& summary) {
  for (const auto& query : queries) {
    if (summary.find(question_mark(query.id)) != std::string::npos) return query;
  }
  return std::nullopt;
}

// Lists the marks of all the open questions, such as "[q-3f2a9c1e], [q-81b0d4aa]". The list must
// not be empty, or the sentence would name no question; check_worker returns before this when
// there are none.
std::string answer_reminder(const std::vector<team::TeamQuery>& queries) {
  std::vector<std::string> marks;
  for (const auto& query : queries) marks.push_back("[" + question_mark(query.id) + "]");
  return fmt::format(
      "Your team is waiting for an answer to {}. If you have it, send it now with tarn_report, starting the summary "
      "with the mark of that question. If you do not, say so in one line with tarn_report.",
      fmt::join(marks, ", "));
}

}  // namespace service
}  // namespace tarn::orchestration
