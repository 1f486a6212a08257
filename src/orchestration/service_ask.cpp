// Typing questions into workers and teammates, and waiting for their answers.
#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "orchestration/service.hpp"
#include "team/team_store.hpp"
#include "orchestration/session_keys.hpp"
#include "orchestration/text_units.hpp"

namespace tarn::orchestration {

using Kind = OrchestrationError::Kind;
using team::TeamMember;
using team::TeamMessageKind;
using Clock = std::chrono::steady_clock;

namespace {

// Log target for this file's own errors; the text is a plain tag handed to the logger.
constexpr std::string_view kAskLogTarget = "tarn_ide_lib::orchestration::service";

// Shared refusal for a terminal that isn't alive, so the callers that find it so give the same
// words whether it ended before the question or while they waited to type.
std::unexpected<OrchestrationError> no_one_to_answer() {
  return std::unexpected(OrchestrationError::refused("the worker has ended, so there is no one to answer"));
}

}  // namespace

// Removes its edge from the wait graph when the wait ends.
class OrchestrationService::WaitGuard {
 public:
  // Takes an edge that register_wait has already pushed; building a guard adds nothing to the
  // graph itself.
  WaitGuard(OrchestrationService& service, WaitEdge edge) : service_(service), edge_(std::move(edge)) {}
  // Locks the graph and erases one matching edge. Two waits with the same asker and target hold
  // two equal edges, so each guard has to take out just one and leave the other for its twin.
  ~WaitGuard() {
    std::lock_guard lock(service_.wait_graph_mutex_);
    auto& graph = service_.wait_graph_;
    auto found = std::ranges::find_if(
        graph, [&](const WaitEdge& e) { return e.asker == edge_.asker && e.target == edge_.target; });
    if (found != graph.end()) graph.erase(found);
  }

 private:
  // Held by reference, so the service has to outlive every guard it hands out.
  OrchestrationService& service_;
  WaitEdge edge_;
};

// Returns the normalised text that is both typed and stored. Trimming comes first, so a question
// of blanks alone is refused as empty, and Windows line breaks become single line feeds before the
// length and control checks see them.
Outcome<std::string> OrchestrationService::question_text(const std::string& text) {
  const std::string trimmed = text_units::replace_all(text_units::trim(text), "\r\n", "\n");
  const auto refusal = [] {
    return std::unexpected(OrchestrationError::invalid(
        "a question is 1 to 8000 characters, with no control characters but line breaks"));
  };
  // The limit includes its end: a count of 8000 passes and 8001 is refused.
  if (trimmed.empty() || text_units::count(trimmed) > 8000) return refusal();
  std::size_t i = 0;
  while (i < trimmed.size()) {
    // next_scalar moves i forward itself, which is why the loop has no increment of its own.
    const char32_t c = text_units::next_scalar(trimmed, i);
    // Tab and line feed are let through by name; any other character that is_control accepts
    // refuses the whole question rather than being dropped.
    if (text_units::is_control(c) && c != '\t' && c != '\n') return refusal();
  }
  return trimmed;
}

// Adds the edge asker to target unless that would close a circle of waits, in which each side
// blocks until the other answers. The caller must keep the returned guard for as long as it waits,
// since the edge goes with it.
Outcome<std::shared_ptr<OrchestrationService::WaitGuard>> OrchestrationService::register_wait(
    const std::string& asker, const std::string& target) {
  if (asker == target) return refuse(Kind::AskSelf);
  std::lock_guard lock(wait_graph_mutex_);
  // Walks from the target along the existing edges. If A waits for B and B waits for C, then C
  // asking A starts at A, goes on to B and then to C, finds the asker and is refused. The seen set
  // keeps a member reached by two routes from being walked twice.
  std::set<std::string> seen{target};
  std::vector<std::string> walk{target};
  while (!walk.empty()) {
    const std::string at = walk.back();
    walk.pop_back();
    if (at == asker) return refuse(Kind::AnswerWouldWait);
    for (const auto& edge : wait_graph_) {
      if (edge.asker == at && seen.insert(edge.target).second) walk.push_back(edge.target);
    }
  }
  // Pushed under the same lock as the walk. With a gap between them, A asking B and B asking A
  // could both find no circle and then wait for each other.
  wait_graph_.push_back({asker, target});
  return std::make_shared<WaitGuard>(*this, WaitEdge{asker, target});
}

// Gives one mutex per member, made on first use, so that two waiting asks don't type into the same
// terminal or mix up their turns. It is a shared pointer so the caller can wait on it after the
// map's own lock is released, and a timed mutex so that wait can stop at the deadline.
std::shared_ptr<std::timed_mutex> OrchestrationService::ask_lock(const std::string& member_id) {
  std::lock_guard lock(ask_locks_mutex_);
  auto& slot = ask_locks_[member_id];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  return slot;
}

// Stores a message between two members under a new id. The mark_read flag is for text the receiver
// gets by another way, such as a question typed into its terminal or an answer returned to the
// caller, which would otherwise turn up again as unread.
Outcome<void> OrchestrationService::post_member_message(TeamMessageKind kind, const std::string& from,
                                                        const std::string& to, const std::string& body,
                                                        bool mark_read) {
  const std::string id = team::team_store::new_uuid_string();
  if (auto sent = team_->send_between(id, kind, from, to, body, service::now_secs()); !sent) {
    return std::unexpected(OrchestrationError::team(sent.error()));
  }
  // Marking is a second step after the send, so an error here means the message is stored but
  // could not be marked.
  if (mark_read) {
    if (auto read = team_->mark_message_read(id); !read) return std::unexpected(OrchestrationError::team(read.error()));
  }
  return {};
}

// Stores the query as Waiting, then posts the question as an unread message to the target. The
// worktree is the asker's, and the question is the plain text without the mark that is typed into
// the terminal.
Outcome<void> OrchestrationService::record_query(const std::string& query_id, const TeamMember& asker,
                                                 const TeamMember& target, const std::string& question) {
  team::TeamQuery query;
  query.id = query_id;
  query.worktree = asker.worktree;
  query.asker_id = asker.id;
  query.target_id = target.id;
  query.state = team::QueryState::Waiting;
  query.question = question;
  query.created_at = service::now_secs();
  if (auto stored = team_->insert_query(query); !stored) return std::unexpected(OrchestrationError::team(stored.error()));
  return post_member_message(TeamMessageKind::Question, asker.id, target.id, question, false);
}

// Tells two failures apart: a terminal that can't be read because it has ended gives an empty
// screen, while one that is still alive gives an error. An ask whose worker ended after answering
// can therefore still return its answer.
Outcome<std::string> OrchestrationService::screen_text(const std::string& terminal) {
  auto text = host_->terminal_text(terminal);
  if (text) return std::move(*text);
  if (!host_->terminal_alive(terminal)) return std::string();
  return std::unexpected(OrchestrationError::refused(text.error()));
}

// Ends a query whose asker is about to get an error. A failure here is just logged, because the
// caller is already returning the error that matters more.
void OrchestrationService::end_unsent_question(const std::string& query_id) {
  if (auto ended = team_->end_query_without_answer(query_id); !ended) {
    tarn_core::log::error(kAskLogTarget, "could not end the unsent question {}: {}", query_id,
                          team::team_error_message(ended.error()));
  }
}

// Applies the host's access checks to bot sessions alone; a session with no bot id passes at once.
// The project check comes first, then the check of this worker's terminal.
Outcome<void> OrchestrationService::check_host_access(const std::string& session, const TeamMember& member,
                                                      const std::string& terminal) {
  if (!tools::bot_id_of_session(session)) return {};
  // The worktree the member runs in counts here, with the team's worktree as the fallback when no
  // separate one is set.
  const std::string worktree = member.execution_worktree.value_or(member.worktree);
  if (auto access = host_->check_project_access(session, worktree); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  const bool running = member.task_state == team::TaskState::Running;
  if (auto access = host_->check_worker_host_access(session, worktree, terminal, false, running); !access) {
    return std::unexpected(OrchestrationError::refused(access.error()));
  }
  return {};
}

// Polls until the terminal can take input. Readiness is tested before the deadline, so a ready
// terminal passes even when the deadline has gone by, and one that isn't ready gives
// QuestionNotTyped.
Outcome<void> OrchestrationService::wait_until_typable(const std::string& terminal, Clock::time_point deadline) {
  if (!host_->terminal_alive(terminal)) return no_one_to_answer();
  while (!host_->terminal_ready_for_input(terminal)) {
    if (Clock::now() >= deadline) return refuse(Kind::QuestionNotTyped);
    std::this_thread::sleep_for(times_.poll);
    // Asked again after each sleep, so a worker that ends during the wait is reported as ended and
    // not as a timeout.
    if (!host_->terminal_alive(terminal)) return no_one_to_answer();
  }
  return {};
}

namespace {

// Whether the worker's turn has ended since the question was typed.
struct TurnWatch {
  // Set once the agent is seen working or needing the user after the question was typed; from then
  // on the first resting status ends the turn.
  bool seen_working = false;
  Clock::time_point typed;

  // Right after typing, the status can still be the Done or Idle of the turn before. Such a rest
  // counts as the turn going on until work was seen or the grace time has passed; with a grace of
  // 5 seconds, Idle after 2 seconds goes on and Idle after 6 ends it. A missing status isn't rest,
  // so the turn goes on while the terminal lives.
  bool turn_goes_on(OrchestrationHost& host, const std::string& terminal, std::chrono::milliseconds grace) {
    const auto status = host.terminal_agent_status(terminal);
    if (status == AgentStatus::Working || status == AgentStatus::NeedsYou) seen_working = true;
    const bool resting = status == AgentStatus::Done || status == AgentStatus::Idle;
    return host.terminal_alive(terminal) && (!resting || (!seen_working && Clock::now() - typed < grace));
  }
};

}  // namespace

// Types an orchestrator's question and waits for a new Done or Failed message from the member. An
// empty optional means the turn ended without one, which is no error; the caller then falls back
// on the screen. The member must have a session id, as it is read unchecked.
Outcome<std::optional<team::TeamMessage>> OrchestrationService::ask_and_wait_report(
    const TeamMember& member, const std::string& question, Clock::time_point deadline, const std::string& asker_id) {
  auto lock = ask_lock(member.id);
  // The one deadline covers the queue for the lock, the wait for a ready terminal and the wait for
  // the report, so a long queue leaves less time for the answer.
  if (!lock->try_lock_until(deadline)) return refuse(Kind::QuestionNotTyped);
  std::lock_guard held(*lock, std::adopt_lock);
  const std::string& terminal = *member.session_id;
  if (auto ready = wait_until_typable(terminal, deadline); !ready) return std::unexpected(ready.error());
  auto before = team_->member_messages(member.id);
  if (!before) return std::unexpected(OrchestrationError::team(before.error()));
  // Ids of the messages that were there before the question. Without them an older report would be
  // taken for the answer at the first pass.
  std::set<std::string> known;
  for (const auto& message : *before) known.insert(message.id);
  // Posted as read, since the worker gets the same text typed into its terminal next.
  if (auto posted = post_member_message(TeamMessageKind::Question, asker_id, member.id, question, true); !posted) {
    return std::unexpected(posted.error());
  }
  if (auto typed = host_->type_into_terminal(terminal, question); !typed) {
    return std::unexpected(OrchestrationError::refused(typed.error()));
  }
  TurnWatch watch{false, Clock::now()};
  while (true) {
    // The turn is looked at before the messages are read. In the other order, a report stored
    // between the two steps by a turn that then ended would be missed, and the ask would return
    // without it.
    const bool goes_on = watch.turn_goes_on(*host_, terminal, times_.turn_grace);
    auto messages = team_->member_messages(member.id);
    if (!messages) return std::unexpected(OrchestrationError::team(messages.error()));
    // Goes from the back of the list, so with several new reports the last one is returned.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
      const bool report = it->kind == TeamMessageKind::Done || it->kind == TeamMessageKind::Failed;
      if (report && !known.contains(it->id)) return std::optional<team::TeamMessage>(*it);
    }
    if (!goes_on) return std::optional<team::TeamMessage>();
    // Tested last, so a report found in the final pass is returned even when the time is up.
    if (Clock::now() >= deadline) return refuse(Kind::QuestionNotAnswered);
    std::this_thread::sleep_for(times_.poll);
  }
}

// Types a teammate's question and polls its query by id, not by message. The state turns to
// Answered when the target's report carries the mark and goes through answer_by_report.
Outcome<std::optional<team::TeamQuery>> OrchestrationService::ask_and_wait_answer(
    const TeamMember& target, const std::string& marked, Clock::time_point deadline, const std::string& query_id,
    const TeamMember& asker, const std::string& question) {
  auto lock = ask_lock(target.id);
  if (!lock->try_lock_until(deadline)) return refuse(Kind::QuestionNotTyped);
  std::lock_guard held(*lock, std::adopt_lock);
  const std::string& terminal = *target.session_id;
  if (auto ready = wait_until_typable(terminal, deadline); !ready) return std::unexpected(ready.error());
  // Recorded before the typing, so the query is already there to be matched when the target
  // reports. It waits until the terminal is ready, so a timeout before that leaves no query
  // behind.
  if (auto recorded = record_query(query_id, asker, target, question); !recorded) {
    return std::unexpected(recorded.error());
  }
  if (auto typed = host_->type_into_terminal(terminal, marked); !typed) {
    return std::unexpected(OrchestrationError::refused(typed.error()));
  }
  // The grace time counts from here, after the text went in, and not from the start of the queue.
  TurnWatch watch{false, Clock::now()};
  std::optional<team::TeamQuery> last;
  while (true) {
    const bool goes_on = watch.turn_goes_on(*host_, terminal, times_.turn_grace);
    auto query = team_->query_by_id(query_id);
    if (!query) return std::unexpected(OrchestrationError::team(query.error()));
    last = *query;
    if (last && last->state == team::QueryState::Answered) return last;
    // The turn ended without an answer. The query goes back in whatever state it has, usually
    // Waiting, or empty if it wasn't found, so the caller must test for Answered.
    if (!goes_on) return last;
    if (Clock::now() >= deadline) return refuse(Kind::QuestionNotAnswered);
    std::this_thread::sleep_for(times_.poll);
  }
}

// An orchestrator asks a worker under it and waits. The checks run before anything is typed or
// stored, so a refusal up to the wait leaves no message behind.
Outcome<AskAnswer> OrchestrationService::ask_worker(const std::string& session, const std::string& member_text,
                                                    const std::string& question, std::chrono::seconds wait) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  if (!member->session_id) return refuse(Kind::NoWorker);
  if (auto access = check_host_access(session, *member, *member->session_id); !access) {
    return std::unexpected(access.error());
  }
  // members_under keeps only members with a parent; the test is repeated here because the next
  // line reads the value.
  if (!member->parent_id) return refuse(Kind::NoMemberUnderYou, member_text);
  // The asker is the worker's own parent, as one session can hold several orchestrators.
  const std::string asker = *member->parent_id;
  auto text = question_text(question);
  if (!text) return std::unexpected(text.error());
  const std::string& terminal = *member->session_id;
  if (!host_->terminal_alive(terminal)) return no_one_to_answer();
  // Lives until the function returns, so the wait edge also covers reading the screen and posting
  // the answer.
  auto guard = register_wait(asker, member->id);
  if (!guard) return std::unexpected(guard.error());
  auto report = ask_and_wait_report(*member, *text, Clock::now() + wait, asker);
  if (!report) return std::unexpected(report.error());
  // The caller gets this report as the return value, so it is marked read; the result is ignored
  // because a failed mark doesn't spoil the answer.
  if (*report) (void)team_->mark_message_read((*report)->id);
  auto screen = screen_text(terminal);
  if (!screen) return std::unexpected(screen.error());
  const std::optional<std::string> body = *report ? std::optional<std::string>((*report)->body) : std::nullopt;
  // Keeps the answer in the message history, already read. With no report, the text comes from the
  // screen.
  if (auto posted = post_member_message(TeamMessageKind::Answer, member->id, asker, service::answer_text(body, *screen),
                                        true);
      !posted) {
    return std::unexpected(posted.error());
  }
  return AskAnswer{body, std::move(*screen), host_->terminal_alive(terminal), host_->terminal_agent_status(terminal)};
}

// A team agent asks another member of its worktree, with or without waiting. Orchestrator rights
// aren't needed, and a session whose members are all bots is refused as NotInTeam.
Outcome<AskAnswer> OrchestrationService::member_ask(const std::string& session, const std::string& member_text,
                                                    const std::string& question,
                                                    std::optional<std::chrono::seconds> wait) {
  if (!host_->orchestration_settings().enabled) return refuse(Kind::Disabled);
  auto mine = caller_members(session);
  if (!mine) return std::unexpected(mine.error());
  auto asker_it = std::ranges::find_if(*mine, [](const TeamMember& m) { return m.kind == team::TeamMemberKind::Agent; });
  if (asker_it == mine->end()) return refuse(Kind::NotInTeam);
  const TeamMember asker = *asker_it;
  auto all = members();
  if (!all) return std::unexpected(all.error());
  // The team is the set of members with the asker's worktree, so roles are resolved among them and
  // a same-named role elsewhere doesn't make the name ambiguous.
  std::erase_if(*all, [&](const TeamMember& m) { return m.worktree != asker.worktree; });
  auto target = resolve_member(*all, member_text);
  if (!target) {
    // resolve_member words a miss for orchestrators; here it is turned into the error that fits a
    // teammate.
    if (target.error().kind == Kind::NoMemberUnderYou) return refuse(Kind::NotInYourTeam, member_text);
    return std::unexpected(target.error());
  }
  if (!target->session_id) return refuse(Kind::NoWorker);
  auto text = question_text(question);
  if (!text) return std::unexpected(text.error());
  const std::string& terminal = *target->session_id;
  if (!host_->terminal_alive(terminal)) return no_one_to_answer();
  const std::string query_id = team::team_store::new_uuid_string();
  const std::string marked = service::marked_question(*text, query_id);
  std::optional<std::string> report;
  if (wait) {
    // Only a waiting ask enters the wait graph, since one that returns at once can't block anyone.
    // The guard ends with this block, before the screen is read.
    auto guard = register_wait(asker.id, target->id);
    if (!guard) return std::unexpected(guard.error());
    auto answered = ask_and_wait_answer(*target, marked, Clock::now() + *wait, query_id, asker, *text);
    if (!answered) {
      // After QuestionNotAnswered the question is in the terminal and can still be answered later,
      // so its query stays open. Other errors end it.
      if (answered.error().kind != Kind::QuestionNotAnswered) end_unsent_question(query_id);
      return std::unexpected(answered.error());
    }
    if (*answered && (*answered)->state == team::QueryState::Answered) report = (*answered)->answer;
  } else {
    // Without a wait, the answer comes later as an unread message that answer_by_report posts, and
    // the returned report stays empty.
    if (auto recorded = record_query(query_id, asker, *target, *text); !recorded) return std::unexpected(recorded.error());
    if (auto typed = host_->type_into_terminal(terminal, marked); !typed) {
      end_unsent_question(query_id);
      return std::unexpected(OrchestrationError::refused(typed.error()));
    }
  }
  auto screen = screen_text(terminal);
  if (!screen) return std::unexpected(screen.error());
  return AskAnswer{report, std::move(*screen), host_->terminal_alive(terminal), host_->terminal_agent_status(terminal)};
}

// Sends one line of input to a worker's terminal, for example to answer its prompt. It stores no
// message or query and doesn't wait.
Outcome<void> OrchestrationService::ask_send(const std::string& session, const std::string& member_text,
                                             const std::string& text) {
  auto under = caller_members_under(session);
  if (!under) return std::unexpected(under.error());
  auto member = resolve_member(*under, member_text);
  if (!member) return std::unexpected(member.error());
  if (!member->session_id) return refuse(Kind::NoWorker);
  if (auto access = check_host_access(session, *member, *member->session_id); !access) {
    return std::unexpected(access.error());
  }
  const std::string_view trimmed = text_units::trim(text);
  bool clean = !trimmed.empty() && text_units::count(trimmed) <= 2000;
  // Stricter than question_text: tabs and line breaks are refused too, so the input stays one
  // line. The loop stops at the first control character.
  for (std::size_t i = 0; clean && i < trimmed.size();) clean = !text_units::is_control(text_units::next_scalar(trimmed, i));
  if (!clean) {
    return std::unexpected(
        OrchestrationError::invalid("an answer is one line of 1 to 2000 characters, with no control characters"));
  }
  if (!host_->terminal_alive(*member->session_id)) return no_one_to_answer();
  if (auto sent = host_->send_terminal_input(*member->session_id, std::string(trimmed)); !sent) {
    return std::unexpected(OrchestrationError::refused(sent.error()));
  }
  return {};
}

namespace service {

// Short mark for a query, the first 8 characters of its id: "3f2a9c1e-77" gives "q-3f2a9c1e".
// waiting_question looks for this same form in a report, so the two must change together.
std::string question_mark(const std::string& query_id) { return "q-" + query_id.substr(0, 8); }

// Adds the mark and the request to report to the end of the question. Only the typed text has
// them; the stored question stays plain.
std::string marked_question(const std::string& question, const std::string& query_id) {
  const std::string mark = question_mark(query_id);
  return fmt::format(
      "{}\n\n[{}] Answer with tarn_report, and start the summary with [{}] so your team knows which question it "
      "answers.",
      question, mark, mark);
}

// Picks the trimmed report, else the end of the screen, else a fixed sentence, so the result isn't
// empty. A report of blanks counts as none.
std::string answer_text(const std::optional<std::string>& report, const std::string& screen) {
  if (report && !text_units::trim(*report).empty()) return std::string(text_units::trim(*report));
  // A screen's tail can be all blank rows below the text.
  const std::string_view tail = text_units::trim(text_units::last(text_units::trim(screen), 8000));
  if (!tail.empty()) return std::string(tail);
  return "The worker showed no answer.";
}

}  // namespace service
}  // namespace tarn::orchestration
