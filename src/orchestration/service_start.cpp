// Adding members, starting and replacing workers, giving a member its next task.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/agents/harness.hpp"
#include "orchestration/service.hpp"
#include "orchestration/session_keys.hpp"
#include "orchestration/text_units.hpp"

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;
using team::TaskState;
using team::TeamMember;
namespace harness = tarn_core::agents::harness;

namespace {

// The pointer leads into the vector that was passed in, so it lasts only as long as that vector
// does and stays unchanged. No match gives nullptr, and of duplicate ids the first wins.
const TeamMember* find_member(const std::vector<TeamMember>& members, const std::string& id) {
  auto found = std::ranges::find_if(members, [&](const TeamMember& m) { return m.id == id; });
  return found == members.end() ? nullptr : &*found;
}

// A member waits while any entry names no stored member or one whose task is not done.
bool waits_for_unfinished(const std::vector<TeamMember>& stored, const std::vector<std::string>& depends_on) {
  // An empty list never waits. With entries {a, b}, a done and b pending, the loop passes a and
  // returns true at b.
  for (const auto& id : depends_on) {
    const TeamMember* member = find_member(stored, id);
    // The task state is optional, and an empty one compares unequal to Done, so a member without a
    // task also holds the others back.
    if (!member || member->task_state != TaskState::Done) return true;
  }
  return false;
}

// Tests single bytes for ASCII, so a space, a quote or any byte of an accented letter fails. The
// accepted name ends up in the agent's command line.
bool is_model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._/:@-").find(c) != std::string_view::npos;
}

}  // namespace

// Gathers the refusals that need no stored member state, so callers can run it before they store,
// create or close anything. Success means the worktree is open to the session, the model name fits
// and the hooks are on.
Outcome<void> OrchestrationService::check_agent_start(const std::string& session, const std::string& worktree,
                                                      HarnessId agent, const std::optional<std::string>& model) {
  if (auto access = host_->check_project_access(session, worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  // No model at all skips these checks, whereas an empty string counts as a model of length 0 and
  // is refused.
  if (model) {
    const std::size_t length = text_units::count(*model);
    if (length < 1 || length > 100 || !std::ranges::all_of(*model, is_model_char)) {
      return std::unexpected(OrchestrationError::invalid("a model name is 1 to 100 letters, digits or . _ / : @ -"));
    }
    // Comes after the name check, so a malformed name is reported as invalid even for Opencode,
    // and a well-formed one is refused here.
    if (agent == HarnessId::Opencode) return refuse(Kind::ModelNotTaken);
  }
  // Two failures are kept apart: the host could not tell, which passes on its error, and the host
  // said the hooks are off, which names the agent.
  auto hooks = host_->agent_hooks_on(worktree, agent);
  if (!hooks) return std::unexpected(OrchestrationError::refused(hooks.error()));
  if (!*hooks) return refuse(Kind::HooksOff, std::string(harness::harness_id_str(agent)));
  return {};
}

// Looks only among the orchestrators the caller holds, so an id that exists elsewhere is refused
// like an unknown one. Without an id the choice must be unambiguous, because no default is picked
// among several.
Outcome<TeamMember> OrchestrationService::member_add_parent(const std::string& session,
                                                            const std::optional<std::string>& parent_id) {
  auto orchestrators = caller_orchestrators(session);
  if (!orchestrators) return std::unexpected(orchestrators.error());
  if (parent_id) {
    if (const TeamMember* found = find_member(*orchestrators, *parent_id)) return *found;
    return refuse(Kind::NoMemberUnderYou, *parent_id);
  }
  if (orchestrators->size() == 1) return orchestrators->front();
  std::vector<std::string> entries;
  // The refusal lists the choices as "id (worktree)", parted by commas, so the caller can repeat
  // the call with one of these ids.
  for (const auto& entry : *orchestrators) entries.push_back(fmt::format("{} ({})", entry.id, entry.worktree));
  return refuse(Kind::SeveralWorktrees, fmt::format("{}", fmt::join(entries, ", ")));
}

// Works in two phases. Until add_members succeeds, any problem refuses the whole list and nothing
// is stored. After that, a worker that fails to start is reported in its own entry and the other
// members go on.
Outcome<std::vector<AddedMember>> OrchestrationService::member_add(const std::string& session,
                                                                   const std::optional<std::string>& parent_id,
                                                                   const std::optional<ProjectTarget>& target,
                                                                   const std::vector<MemberSpec>& specs) {
  if (specs.empty()) return std::unexpected(OrchestrationError::invalid("a member list needs at least one member"));
  if (!host_->orchestration_settings().enabled) return refuse(Kind::Disabled);
  if (parent_id && target) return std::unexpected(OrchestrationError::invalid("Use either parentId or target, not both."));
  // The whole list is checked before anything is looked up, so a bad third entry also stops the
  // first two.
  for (const auto& spec : specs) {
    if (text_units::trim(spec.task).empty()) {
      return std::unexpected(OrchestrationError::invalid("a member needs a task: say what it must do"));
    }
    // Later steps dereference the agent of every spec that starts and rely on this check.
    if (spec.start && !spec.agent) {
      return std::unexpected(
          OrchestrationError::invalid("a member that starts needs its agent: name one of claude, codex, opencode, omp"));
    }
  }
  std::optional<TeamMember> parent;
  // An explicit parent id bypasses target resolution. Otherwise the host may answer with a
  // worktree, with an error, or with nothing, and in the last case member_add_parent decides
  // below.
  if (!parent_id) {
    auto resolved = host_->resolve_bot_target(session, target);
    if (!resolved) return std::unexpected(OrchestrationError::refused(resolved.error()));
    if (*resolved) {
      auto orchestrators = caller_orchestrators(session);
      if (!orchestrators) return std::unexpected(orchestrators.error());
      std::vector<TeamMember> here;
      for (auto& entry : *orchestrators) {
        if (entry.worktree == **resolved) here.push_back(std::move(entry));
      }
      // Exactly one orchestrator must sit in the resolved worktree; none and two are refused
      // alike.
      if (here.size() != 1) return refuse(Kind::NotOrchestrator);
      parent = std::move(here.front());
    }
  }
  if (!parent) {
    auto found = member_add_parent(session, parent_id);
    if (!found) return std::unexpected(found.error());
    parent = std::move(*found);
  }
  if (auto access = host_->check_project_access(session, parent->worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  // Covers members that will wait as well as those that start now, so a missing hook shows up
  // before the batch is stored. No model is passed because the start below uses empty options too.
  for (const auto& spec : specs) {
    if (!spec.start) continue;
    if (auto ok = check_agent_start(session, parent->worktree, *spec.agent, std::nullopt); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // This snapshot predates the batch. An entry that names a member of the same batch is not found
  // in it, so that member waits.
  auto stored = members();
  if (!stored) return std::unexpected(stored.error());
  // Kept by position, since the start loop further down must use the same verdict that was stored
  // with the member.
  std::vector<bool> waits;
  std::vector<team::NewTeamMember> batch;
  for (const auto& spec : specs) {
    const bool member_waits = waits_for_unfinished(*stored, spec.depends_on);
    waits.push_back(member_waits);
    team::NewAgentMember entry;
    entry.role = spec.role;
    entry.task = spec.task;
    entry.acceptance = spec.acceptance;
    entry.depends_on = spec.depends_on;
    entry.worktree = parent->worktree;
    entry.parent_id = parent->id;
    entry.key = spec.key;
    // A spec that starts takes one of two routes. If it waits, the flag is stored and
    // start_released_members starts it later; if not, the flag stays false and the loop below
    // starts it. A spec without start takes neither.
    entry.start_when_released = spec.start && member_waits;
    // The later start has only the stored record to go by and skips a member without a harness, so
    // the agent must be saved with the flag.
    if (entry.start_when_released) entry.harness = spec.agent;
    batch.emplace_back(std::move(entry));
  }
  const std::optional<std::string> notify =
      tools::bot_id_of_session(session) ? std::optional<std::string>(session) : std::nullopt;
  auto added = team_->add_members(batch, notify);
  if (!added) return std::unexpected(OrchestrationError::team(added.error()));
  // The members are stored by now, so the change is announced before the starts, whatever becomes
  // of them.
  host_->emit_team_changed();

  std::vector<AddedMember> answers;
  // Position i ties the stored member to its spec and its wait verdict, so add_members must answer
  // in the order of the batch.
  for (std::size_t i = 0; i < added->size(); ++i) {
    const MemberSpec& spec = specs[i];
    AddedMember entry{(*added)[i], StartNotAttempted{}};
    if (spec.start && spec.agent && !waits[i]) {
      // Goes through the same path as a direct start, so the member is resolved and its task
      // checked again from the stored state.
      auto started = start_member(session, entry.member.id, *spec.agent, WorktreeChoice::Current, {});
      if (started) {
        entry.outcome = std::move(*started);
      } else {
        entry.outcome = StartFailed{error_text(started.error())};
      }
    }
    answers.push_back(std::move(entry));
  }
  // The copies from add_members were taken before the starts changed the records, so the answers
  // are refreshed from the store. A member no longer found keeps its earlier copy.
  auto after = members();
  if (!after) return std::unexpected(after.error());
  for (auto& answer : answers) {
    if (const TeamMember* now = find_member(*after, answer.member.id)) answer.member = *now;
  }
  return answers;
}

// Resolves the text only among members under the caller, then makes sure the task is pending
// before start_worker creates anything. Choosing the previous worktree is what marks the start as
// a resumption.
Outcome<StartedWorker> OrchestrationService::start_member(const std::string& session, const std::string& member_text,
                                                          HarnessId agent, WorktreeChoice choice,
                                                          const StartOptions& options) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  if (auto ok = check_task_startable(*member); !ok) return std::unexpected(ok.error());
  return start_worker(session, *member, agent, options, choice, choice == WorktreeChoice::Previous);
}

// Judges the task fields of the record it is handed, not those in the store, because assign_task
// passes an edited copy. Only the dependencies are read from the store.
Outcome<void> OrchestrationService::check_task_startable(const TeamMember& member) {
  if (!member.task_state) return refuse(Kind::NoTask);
  if (*member.task_state != TaskState::Pending) {
    return refuse(Kind::TaskNotStartable, std::string(team::task_state_text(*member.task_state)));
  }
  // A pending state with blank text gives a worker nothing to do, so it is refused like a member
  // without a task.
  if (text_units::trim(member.task).empty()) return refuse(Kind::NoTask);
  auto all = members();
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> waiting;
  for (const auto& id : member.depends_on) {
    const TeamMember* on = find_member(*all, id);
    // An id with no stored member is passed over here, while waits_for_unfinished counts it as
    // unfinished. The refusal names roles, not ids.
    if (on && on->task_state != TaskState::Done) waiting.push_back(on->role);
  }
  if (!waiting.empty()) return refuse(Kind::WaitingForMembers, fmt::format("{}", fmt::join(waiting, ", ")));
  return {};
}

// Notes are read from the member's own worktree, even when its worker runs in another. One note
// that can't be read fails the whole call, so no prompt goes out with part of its notes.
Outcome<std::vector<LinkedNote>> OrchestrationService::linked_notes(const TeamMember& member) {
  auto names = team_->member_notes(member.id);
  if (!names) return std::unexpected(OrchestrationError::team(names.error()));
  std::vector<LinkedNote> notes;
  for (const auto& name : *names) {
    auto content = team_->read_note(member.worktree, name);
    if (!content) return std::unexpected(OrchestrationError::team(content.error()));
    notes.push_back({name, std::move(*content)});
  }
  return notes;
}

// Results follow the order of the ids. A dependency that is unknown, not done or without a Done
// message is left out without an error.
Outcome<std::vector<DependencyResult>> OrchestrationService::dependency_results(const std::vector<std::string>& ids) {
  auto all = members();
  if (!all) return std::unexpected(all.error());
  std::vector<DependencyResult> results;
  for (const auto& id : ids) {
    const TeamMember* done = nullptr;
    for (const auto& m : *all) {
      if (m.id == id && m.task_state == TaskState::Done) {
        done = &m;
        break;
      }
    }
    if (!done) continue;
    auto messages = team_->member_messages(done->id);
    if (!messages) return std::unexpected(OrchestrationError::team(messages.error()));
    // Searched from the end so the last report counts. With messages Done "a", another kind, Done
    // "b", only "b" is passed on.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
      if (it->kind == team::TeamMessageKind::Done) {
        results.push_back({done->id, done->role, it->body});
        break;
      }
    }
  }
  return results;
}

// The task text is a separate argument because assign_task has a new text while the record still
// holds the old one. The prompt order is task, linked notes, then dependency results.
Outcome<std::string> OrchestrationService::task_with_context(const TeamMember& member, const std::string& task) {
  auto notes = linked_notes(member);
  if (!notes) return std::unexpected(notes.error());
  auto results = dependency_results(member.depends_on);
  if (!results) return std::unexpected(results.error());
  return service::join_paragraphs(service::join_paragraphs(task, service::linked_notes_block(*notes)),
                                  service::dependency_results_block(*results));
}

// Runs after the worker is recorded and spends the grant; the other calls pass false and only ask
// about it. If spending fails, the start is undone: the terminal is closed, the dispatch stopped
// and the task set back to pending, which check_task_startable requires for another try.
Outcome<void> OrchestrationService::use_one_task_grant(const std::string& session, const std::string& member_id,
                                                       const std::string& worktree, const std::string& terminal) {
  if (auto used = host_->one_task_grant(session, member_id, worktree, true); !used) {
    host_->close_worker_terminal_quietly(terminal);
    (void)team_->set_dispatch_state(member_id, team::DispatchState::Stopped);
    (void)team_->set_task_state(member_id, TaskState::Pending);
    // The grant's own error is returned; the outcomes of the two state writes above are dropped so
    // they can't hide it.
    return std::unexpected(OrchestrationError::refused(used.error()));
  }
  return {};
}

// Everything that can refuse without a terminal comes first, then the terminal, then the record,
// then the grant. Each later step undoes the earlier ones if it fails, so keep that order. Task
// state is not checked here; that is up to the callers.
Outcome<StartedWorker> OrchestrationService::start_worker(const std::string& session, const TeamMember& member,
                                                          HarnessId agent, const StartOptions& options,
                                                          WorktreeChoice choice, bool resuming) {
  if (auto ok = check_agent_start(session, member.worktree, agent, options.model); !ok) return std::unexpected(ok.error());
  std::string worktree = member.worktree;
  // The current choice needs no branch, as the worktree already holds the member's own. The
  // previous one exists only if a worker has run before.
  if (choice == WorktreeChoice::Previous) {
    if (!member.execution_worktree) return refuse(Kind::NoWorker);
    worktree = *member.execution_worktree;
  } else if (choice == WorktreeChoice::New) {
    // Asked before the new worktree is created, so a refusal leaves no directory behind.
    auto grant = host_->one_task_grant(session, member.id, member.worktree, false);
    if (!grant) return std::unexpected(OrchestrationError::refused(grant.error()));
    if (*grant) {
      return std::unexpected(OrchestrationError::refused(
          "A one-task host grant is bound to its exact worktree. Choose current, or first register the intended "
          "worktree."));
    }
    // An id "a1b2c3d4e5" gives the name "tarn-task-a1b2c3d4". An id shorter than eight characters
    // is used whole, since substr from 0 does not throw.
    auto created = host_->create_task_worktree(member.worktree, "tarn-task-" + member.id.substr(0, 8));
    if (!created) return std::unexpected(OrchestrationError::refused(created.error()));
    worktree = std::move(*created);
  }
  auto role_prompt = team_->role_prompt(member.role);
  if (!role_prompt) return std::unexpected(OrchestrationError::team(role_prompt.error()));
  auto task = task_with_context(member, service::task_for_start(member.task, resuming));
  if (!task) return std::unexpected(task.error());
  const bool bot_caller = tools::bot_id_of_session(session).has_value();
  // The first check looked at the member's own worktree; the worker may run in another, so access
  // is asked for the one finally chosen.
  if (auto access = host_->check_project_access(session, worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  // Asked for the exact worktree, without spending the grant. The answer decides which terminal
  // call is used and whether the grant is spent afterwards.
  auto one_task = host_->one_task_grant(session, member.id, worktree, false);
  if (!one_task) return std::unexpected(OrchestrationError::refused(one_task.error()));
  const std::string prompt = service::worker_prompt(agent, *role_prompt, *task);
  auto prepared = host_->prepare_prompt(worktree, prompt);
  if (!prepared) return std::unexpected(OrchestrationError::refused(prepared.error()));
  std::string base = host_->agent_start_command(worktree, agent, bot_caller, options.effort);
  if (bot_caller && agent == HarnessId::Claude) {
    // Quoting keeps the settings together as one shell argument.
    base += " --settings " + service::shell_quote(service::kBotClaudeSettings);
  }
  const std::string command = service::agent_command_line(agent, base, prepared->argument, options.model);
  // Taken before the terminal exists, so it can't reflect anything the worker does, but stored
  // only once the start has succeeded.
  TurnStart start = turn_start(member, worktree);
  auto terminal = *one_task ? host_->create_one_task_worker_terminal(session, member.id, worktree, command)
                            : host_->create_worker_terminal(member.id, worktree, command);
  if (!terminal) return std::unexpected(OrchestrationError::refused(terminal.error()));
  if (auto recorded = team_->start_worker(member.id, agent, *terminal, worktree, session); !recorded) {
    // An unrecorded terminal would run on with no member pointing to it, so it is closed before
    // the error is returned.
    host_->close_worker_terminal_quietly(*terminal);
    return std::unexpected(OrchestrationError::team(recorded.error()));
  }
  if (*one_task) {
    if (auto used = use_one_task_grant(session, member.id, worktree, *terminal); !used) {
      return std::unexpected(used.error());
    }
  }
  // Opencode is the one agent that gets the prepared text and instruction through its terminal
  // after the start. For the others the command line is the only carrier used here.
  if (agent == HarnessId::Opencode) host_->deliver_opencode_prompt(*terminal, prepared->text, prepared->instruction);
  {
    // The lock covers just the map write and is released before the calls below. An entry from an
    // earlier turn is overwritten.
    std::lock_guard lock(turn_starts_mutex_);
    turn_starts_[member.id] = std::move(start);
  }
  clear_turn_notice(member.id);
  host_->emit_team_changed();
  return StartedWorker{member.id, *terminal, worktree, agent};
}

// Blocks the calling thread until the terminal takes input, ends, or the time is up. A steady
// clock keeps changes of the system time out of the deadline.
Outcome<void> OrchestrationService::wait_until_ready(const std::string& terminal) {
  const auto deadline = std::chrono::steady_clock::now() + times_.task_take_wait;
  const auto ended = [] {
    return std::unexpected(OrchestrationError::refused("the worker has ended, so there is no one to give the task to"));
  };
  if (!host_->terminal_alive(terminal)) return ended();
  while (true) {
    // Readiness is tested before the deadline, so it is looked at once even with a wait of zero,
    // and a terminal that becomes ready at the last look still counts.
    if (host_->terminal_ready_for_input(terminal)) return {};
    if (std::chrono::steady_clock::now() >= deadline) return refuse(Kind::TaskNotTaken);
    std::this_thread::sleep_for(times_.poll);
    // Tested after each sleep so that a worker that ended meanwhile is reported as ended at once
    // instead of timing out.
    if (!host_->terminal_alive(terminal)) return ended();
  }
}

// Returns true when the task was typed into a live worker and false when it was only saved as
// pending for a later start.
Outcome<bool> OrchestrationService::assign_task(const std::string& session, const std::string& member_text,
                                                const std::string& task, const std::string& acceptance) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  // Trimmed after normalising, so text that normalising leaves blank is caught too. The same text
  // is both stored and typed.
  const std::string normalised(text_units::trim(service::normalise_for_terminal(task)));
  if (normalised.empty()) return std::unexpected(OrchestrationError::invalid("say what the member must do"));
  const bool dispatched = member->dispatch_state == team::DispatchState::Running && member->session_id;
  // The short circuit guards the dereference: without a running dispatch and a session id, the
  // host is not asked.
  const bool alive = dispatched && host_->terminal_alive(*member->session_id);
  // A stored Running state blocks only while the terminal lives. If the worker has ended, the task
  // may be replaced.
  if (alive && member->task_state == TaskState::Running) return refuse(Kind::MemberBusy);
  TeamMember next = *member;
  next.task = normalised;
  // Set on a copy so the startable check judges the new task. With the stored state, a member
  // whose last task is Done would be refused.
  next.task_state = TaskState::Pending;
  if (auto ok = check_task_startable(next); !ok) return std::unexpected(ok.error());
  const std::string worktree = member->execution_worktree.value_or(member->worktree);
  if (auto access = host_->check_project_access(session, worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  // No worker is there to type to, so the task is saved as pending, the state start_member
  // accepts.
  if (!alive) {
    if (auto saved = team_->reassign(member->id, normalised, acceptance, TaskState::Pending, session); !saved) {
      return std::unexpected(OrchestrationError::team(saved.error()));
    }
    host_->emit_team_changed();
    return false;
  }
  // A live worker implies a session id, but the harness is separate and is dereferenced for the
  // prompt below.
  if (!member->session_id || !member->harness) return refuse(Kind::NoWorker);
  auto with_context = task_with_context(*member, normalised);
  if (!with_context) return std::unexpected(with_context.error());
  auto role_prompt = team_->role_prompt(member->role);
  if (!role_prompt) return std::unexpected(OrchestrationError::team(role_prompt.error()));
  const std::string prompt = service::worker_prompt(
      *member->harness, *role_prompt, fmt::format("{}\n\n{}", service::kSameSessionLead, *with_context));
  auto grant = host_->one_task_grant(session, member->id, worktree, false);
  if (!grant) return std::unexpected(OrchestrationError::refused(grant.error()));
  if (*grant) {
    return std::unexpected(
        OrchestrationError::refused("A one-task host permission cannot be reused for another assignment."));
  }
  if (auto access = host_->check_worker_host_access(session, worktree, *member->session_id, true, false); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  if (auto ready = wait_until_ready(*member->session_id); !ready) return std::unexpected(ready.error());
  // The wait above can last as long as task_take_wait, and access may have changed in that time,
  // so it is asked again just before typing.
  if (auto access = host_->check_project_access(session, worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  if (auto typed = host_->type_into_terminal(*member->session_id, prompt); !typed) {
    return std::unexpected(OrchestrationError::refused(typed.error()));
  }
  // Saved only after the text was typed, so a failed delivery leaves the stored task as it was.
  if (auto saved = team_->reassign(member->id, normalised, acceptance, TaskState::Running, session); !saved) {
    return std::unexpected(OrchestrationError::team(saved.error()));
  }
  if (auto state = team_->set_dispatch_state(member->id, team::DispatchState::Running); !state) {
    return std::unexpected(OrchestrationError::team(state.error()));
  }
  record_turn_start(*member, worktree);
  clear_turn_notice(member->id);
  host_->emit_team_changed();
  return true;
}

// Puts a new worker in the worktree the old one used, possibly with another agent. It needs a
// member that has had a worker, and sets the task back to pending whatever its state was.
Outcome<StartedWorker> OrchestrationService::replace_worker(const std::string& session,
                                                            const std::string& member_text, HarnessId agent,
                                                            const StartOptions& options) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  if (!member->execution_worktree) return refuse(Kind::NoWorker);
  // Checked before the old terminal is closed, so an agent that can't start here leaves the old
  // worker running.
  if (auto ok = check_agent_start(session, member->worktree, agent, options.model); !ok) {
    return std::unexpected(ok.error());
  }
  if (member->session_id && host_->terminal_alive(*member->session_id)) {
    // A failed close stops the replacement; going on would put two workers in one worktree.
    if (auto closed = host_->close_worker_terminal(*member->session_id); !closed) {
      return std::unexpected(OrchestrationError::refused(closed.error()));
    }
  }
  if (auto stopped = team_->set_dispatch_state(member->id, team::DispatchState::Stopped); !stopped) {
    return std::unexpected(OrchestrationError::team(stopped.error()));
  }
  if (auto pending = team_->set_task_state(member->id, TaskState::Pending); !pending) {
    return std::unexpected(OrchestrationError::team(pending.error()));
  }
  // The member copy still holds the states from before the two writes. That does not block the
  // start, since start_worker checks neither state.
  return start_worker(session, *member, agent, options, WorktreeChoice::Previous, true);
}

// Starts the waiting members whose dependencies are now done. One that can't be started is passed
// over and the rest still get their turn; only failed reads of the store end the loop.
Outcome<void> OrchestrationService::start_released_members() {
  auto all = members();
  if (!all) return std::unexpected(all.error());
  for (const auto& member : *all) {
    if (!member.start_when_released || member.task_state != TaskState::Pending) continue;
    // An id with no stored member keeps the member waiting, as in waits_for_unfinished. An empty
    // list counts as released, since all_of is true for no elements.
    const bool released = std::ranges::all_of(member.depends_on, [&](const std::string& id) {
      const TeamMember* on = find_member(*all, id);
      return on && on->task_state == TaskState::Done;
    });
    if (!released || !member.parent_id) continue;
    const TeamMember* parent = find_member(*all, *member.parent_id);
    if (!parent) continue;
    // A start needs a session to act for. An agent parent lends its own; for any other parent the
    // member's notify session serves, but only if its bot is the parent's bot.
    std::optional<std::string> acting;
    if (parent->kind == team::TeamMemberKind::Agent) {
      acting = parent->session_id;
    } else {
      auto notify = team_->notify_session_of(member.id);
      if (!notify) return std::unexpected(OrchestrationError::team(notify.error()));
      if (*notify && tools::bot_id_of_session(**notify) == parent->bot_id) acting = *notify;
    }
    // Skipped members keep their flag and pending state, so a later call considers them again.
    if (!acting || !member.harness) continue;
    (void)start_worker(*acting, member, *member.harness, {}, WorktreeChoice::Current, false);
  }
  return {};
}

}  // namespace tarn::orchestration
