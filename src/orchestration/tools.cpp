/*
 * Runs a named tool for a session: run_tool hands the call to dispatch_tool, which picks the
 * branch by exact name, reads the arguments, calls the service and shapes its result as JSON.
 * TARN_READ returns from the enclosing function on a bad argument, so reads placed before a
 * service call keep that call from happening with half-read input. Refused arguments and service
 * errors travel the same way, as a sentence, until run_tool wraps either a result or a sentence
 * into one content object. The handler at the end connects this to the agents' tool interface and
 * shares ownership of the service.
 */
#include "orchestration/tools.hpp"

#include <fmt/format.h>

#include "core/git.hpp"
#include "orchestration/guides.hpp"
#include "orchestration/tool_answers.hpp"

namespace tarn::orchestration::tools {
namespace {

using Answer = std::expected<json::Value, std::string>;

// Reads one argument, ending the call with its sentence.
#define TARN_READ(name, reader)                                   \
  auto name = reader;                                             \
  if (!name) return std::unexpected(std::move(name).error());

// Reads the error without testing, so call it only once the outcome is known to have failed.
template <typename T>
Answer failed(const Outcome<T>& outcome) {
  return std::unexpected(error_text(outcome.error()));
}

json::Array text_list(const std::vector<std::string>& texts) {
  json::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

json::Value members_answer(const std::vector<team::TeamMember>& members) {
  json::Array list;
  for (const auto& member : members) list.push_back(member_json(member));
  return json::Object{{"members", std::move(list)}};
}

// Has two paths. With a waitSeconds that is not null, one message goes through ask_worker and its
// answer is returned. Otherwise one message or a batch goes through ask_send, and the result says
// only whether each was sent.
Answer ask_tool(OrchestrationService& service, const std::string& session, const json::Value& arguments) {
  const json::Object* object = arguments.as_object();
  const json::Value* wait = object ? object->find("waitSeconds") : nullptr;
  const json::Value* batch = object ? object->find("batch") : nullptr;
  // The test is for presence, not size, so a waitSeconds of 0 also takes the waiting path and
  // excludes a batch.
  if (wait && !wait->is_null()) {
    if (batch && !batch->is_null()) {
      return std::unexpected(std::string("batch does not wait: send one text with waitSeconds, or batch without it"));
    }
    TARN_READ(member, text_argument(arguments, "memberId"));
    TARN_READ(text, text_argument(arguments, "text"));
    TARN_READ(seconds, ask_wait(arguments, session));
    auto answer = service.ask_worker(session, *member, *text, *seconds);
    if (!answer) return failed(answer);
    return ask_answer_json(*member, *answer);
  }
  std::vector<BatchItem> items;
  if (!batch || batch->is_null()) {
    TARN_READ(item, batch_item(arguments));
    items.push_back(std::move(*item));
  } else if (const json::Array* list = batch->as_array()) {
    if (list->empty()) return std::unexpected(std::string("batch has no messages"));
    // The full list is read before the first send, so a malformed entry stops the batch with no
    // message delivered.
    TARN_READ(read, batch_items(*list));
    items = std::move(*read);
  } else {
    return std::unexpected(std::string("batch must be a list of {memberId, text}"));
  }
  json::Array results;
  // A failed send does not end the loop. Its error is stored in its own result and the remaining
  // members still get their messages, so a batch of three with one failure answers with three
  // entries, one of them with sent false.
  for (const auto& item : items) {
    auto sent = service.ask_send(session, item.member_id, item.text);
    json::Object result{{"memberId", item.member_id}, {"sent", sent.has_value()}};
    if (!sent) result.append("error", error_text(sent.error()));
    results.emplace_back(std::move(result));
  }
  // Without a batch key there is exactly one result, so front() exists, and a failed send becomes
  // the error of the whole call instead of an entry the agent would have to look into.
  if (!batch) {
    const json::Object& only = *results.front().as_object();
    // Every result was built above with a sent member, so the lookup finds one.
    if (!*only.find("sent")->as_bool()) {
      const json::Value* error = only.find("error");
      return std::unexpected(error ? *error->as_string() : std::string());
    }
  }
  return json::Object{{"answers", std::move(results)}};
}

// Takes either one member written directly in the arguments or a list under members. All specs,
// the target and the parent are read before the single member_add call, so a bad argument anywhere
// adds nobody.
Answer member_add_tool(OrchestrationService& service, const std::string& session, const json::Value& arguments) {
  const json::Object* object = arguments.as_object();
  const json::Value* members = object ? object->find("members") : nullptr;
  std::vector<MemberSpec> specs;
  // Remembered for the answer as well as the reading, because the form of the request decides the
  // form of the reply.
  const bool single = !members || members->is_null();
  if (single) {
    TARN_READ(spec, member_spec_argument(arguments));
    specs.push_back(std::move(*spec));
  } else if (const json::Array* list = members->as_array()) {
    TARN_READ(read, member_specs(*list));
    specs = std::move(*read);
  } else {
    return std::unexpected(std::string("members must be a list of members"));
  }
  TARN_READ(target, project_target(arguments));
  TARN_READ(parent, optional_text_argument(arguments, "parentId"));
  auto added = service.member_add(session, *parent, *target, specs);
  if (!added) return failed(added);
  // A member given directly is answered as a bare object. A request with a list gets a members
  // list back, even when it holds one entry.
  if (single && added->size() == 1) return added_member_json(added->front());
  json::Array list;
  for (const auto& entry : *added) list.push_back(added_member_json(entry));
  return json::Object{{"members", std::move(list)}};
}

// Every note tool first settles its worktree scope through notes_scope, then works inside it. An
// error about the scope is therefore reported before one about a missing name.
Answer note_tool(OrchestrationService& service, const std::string& session, const std::string& tool,
                 const json::Value& arguments) {
  TARN_READ(given, optional_text_argument(arguments, "worktree"));
  auto worktree = service.notes_scope(session, *given);
  if (!worktree) return failed(worktree);
  // Read as optional because tarn_note_read works without a name. A name of the wrong kind is
  // refused here for all the note tools.
  TARN_READ(optional_name, optional_text_argument(arguments, "name"));
  if (tool == "tarn_note_read") {
    // No name means list the notes. Empty text still counts as a name and goes on to note_read.
    if (!*optional_name) {
      auto listed = service.note_list(session, *worktree);
      if (!listed) return failed(listed);
      return json::Object{{"notes", text_list(listed->first)}, {"linkedToYou", text_list(listed->second)}};
    }
    auto read = service.note_read(*worktree, **optional_name);
    if (!read) return failed(read);
    return json::Object{{"name", **optional_name}, {"content", read->first}, {"linkedTo", text_list(read->second)}};
  }
  // From here on the name is required. The earlier read has already refused wrong kinds, so this
  // one catches an absent or null name.
  TARN_READ(name, text_argument(arguments, "name"));
  if (tool == "tarn_note_write") {
    TARN_READ(content, text_argument(arguments, "content"));
    auto written = service.note_write(*worktree, *name, *content);
    if (!written) return failed(written);
    return json::Object{{"name", *name}, {"saved", true}};
  }
  if (tool == "tarn_note_edit") {
    TARN_READ(old_text, text_argument(arguments, "old"));
    TARN_READ(new_text, text_argument(arguments, "new"));
    auto edited = service.note_edit(*worktree, *name, *old_text, *new_text);
    if (!edited) return failed(edited);
    return json::Object{{"name", *name}, {"saved", true}};
  }
  if (tool == "tarn_note_link" || tool == "tarn_note_unlink") {
    // Both directions share one service call, and the answer's linked value is the state that was
    // asked for.
    const bool link = tool == "tarn_note_link";
    TARN_READ(member, text_argument(arguments, "memberId"));
    auto done = service.note_link(session, *worktree, *name, *member, link);
    if (!done) return failed(done);
    return json::Object{{"name", *name}, {"linked", link}};
  }
  // Reached by any tool name not handled above, so the caller must pass only the six note tools. A
  // new note tool needs its own branch before this line, or it would delete the note.
  auto deleted = service.note_delete(session, *worktree, *name);
  if (!deleted) return failed(deleted);
  return json::Object{{"name", *name}, {"deleted", true}};
}

}  // namespace

// Each branch ends in a return, and names are compared exactly. Within a branch the order of the
// reads decides which sentence the agent sees when several arguments are wrong.
Answer dispatch_tool(OrchestrationService& service, const std::string& session, const std::string& tool,
                     const json::Value& arguments) {
  if (tool == "tarn_ask") return ask_tool(service, session, arguments);
  if (tool == "tarn_member_ask") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    TARN_READ(text, text_argument(arguments, "text"));
    const json::Value* wait = arguments.as_object() ? arguments.as_object()->find("waitSeconds") : nullptr;
    // Left empty when no wait was given, so the service is told that there was none, and not
    // ask_wait's default of the full cap.
    std::optional<std::chrono::seconds> seconds;
    if (wait && !wait->is_null()) {
      TARN_READ(read, ask_wait(arguments, session));
      seconds = *read;
    }
    auto answer = service.member_ask(session, *member, *text, seconds);
    if (!answer) return failed(answer);
    return ask_answer_json(*member, *answer);
  }
  if (tool == "tarn_docs") return docs_tool(arguments);
  if (tool == "tarn_check") {
    // Defaults to 0 seconds, so a check without waitSeconds asks the service not to wait.
    TARN_READ(wait, check_wait(arguments, session));
    auto checked = service.check_workers(session, *wait);
    if (!checked) return failed(checked);
    // The messages are copied into the answer's own type, with the kind turned into its text.
    std::vector<CheckMessage> messages;
    for (const auto& message : checked->first) {
      messages.push_back({std::string(team::message_kind_text(message.kind)), message.member_id, message.body});
    }
    return check_answer_json(messages, checked->second);
  }
  if (tool == "tarn_report") {
    TARN_READ(done, outcome_argument(arguments));
    TARN_READ(summary, text_argument(arguments, "summary"));
    auto reported = service.report(session, *done, *summary);
    if (!reported) return failed(reported);
    return json::Object{{"reported", true}};
  }
  if (tool == "tarn_assign") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    TARN_READ(task, text_argument(arguments, "task"));
    TARN_READ(acceptance, optional_text_argument(arguments, "acceptance"));
    // An absent acceptance is passed on as empty text.
    auto sent = service.assign_task(session, *member, *task, acceptance->value_or(std::string()));
    if (!sent) return failed(sent);
    // A task that was not sent is still a successful call; the reply below tells the agent what to
    // do next instead of reporting an error.
    if (*sent) return json::Object{{"memberId", *member}, {"sent", true}};
    return json::Object{{"memberId", *member},
                        {"sent", false},
                        {"next", "The member has no worker running: start one with tarn_worker_start."}};
  }
  if (tool == "tarn_team_read") {
    auto members = service.team_read(session);
    if (!members) return failed(members);
    return members_answer(*members);
  }
  if (tool == "tarn_member_add") return member_add_tool(service, session, arguments);
  if (tool == "tarn_member_dismiss") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    auto dismissed = service.member_dismiss(session, *member);
    if (!dismissed) return failed(dismissed);
    return json::Object{{"memberId", *member}, {"dismissed", true}};
  }
  // Starting and replacing share their reads, except that only starting takes a worktree.
  if (tool == "tarn_worker_start" || tool == "tarn_worker_replace") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    TARN_READ(agent, agent_argument(arguments));
    std::optional<WorktreeChoice> choice;
    if (tool == "tarn_worker_start") {
      TARN_READ(read, worktree_choice(arguments));
      choice = *read;
    }
    TARN_READ(options, model_and_effort(arguments));
    // Whether choice holds a value stands for which tool was called: it is set only in the start
    // branch. Reading a worktree for a replacement too would silently turn it into a start.
    auto started = choice ? service.start_member(session, *member, *agent, *choice, *options)
                          : service.replace_worker(session, *member, *agent, *options);
    if (!started) return failed(started);
    return started_worker_json(*started);
  }
  if (tool == "tarn_worker_read") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    auto read = service.worker_read(session, *member);
    if (!read) return failed(read);
    return worker_read_json(*member, *read);
  }
  if (tool == "tarn_worker_stop") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    auto stopped = service.worker_stop(session, *member);
    if (!stopped) return failed(stopped);
    return json::Object{{"memberId", *member}, {"stopped", true}};
  }
  if (tool == "tarn_worker_land") {
    TARN_READ(member, text_argument(arguments, "memberId"));
    auto landed = service.worker_land(session, *member);
    if (!landed) return failed(landed);
    // The value comes from the service, unlike the fixed true of a stop, so a successful call does
    // not by itself mean landed is true.
    return json::Object{{"memberId", *member}, {"landed", *landed}};
  }
  if (tool == "tarn_task_command") {
    TARN_READ(argv, argv_list(arguments));
    // argv_list accepts an empty list and any text, so this check has to come before task_command
    // gets the words.
    if (auto checked = check_command_argv(*argv); !checked) return std::unexpected(checked.error());
    TARN_READ(member, text_argument(arguments, "memberId"));
    TARN_READ(worktree, text_argument(arguments, "worktree"));
    auto ran = service.task_command(session, *member, *worktree, *argv);
    if (!ran) return failed(ran);
    // exitCode is null when the service has none to give, so the key is present either way. A
    // command can print any bytes, while JSON text must be valid Unicode, hence the lossy
    // conversion of both streams.
    json::Object answer{{"exitCode", ran->exit_code ? json::Value(*ran->exit_code) : json::Value(nullptr)},
                        {"stdout", tarn_core::git::lossy_utf8(ran->stdout_text)},
                        {"stderr", tarn_core::git::lossy_utf8(ran->stderr_text)}};
    // The notices key appears only when there is something to say; a reader of the answer must
    // allow for its absence.
    if (!ran->notices.empty()) {
      json::Array notices;
      for (const std::string& notice : ran->notices) notices.emplace_back(notice);
      answer.set("notices", std::move(notices));
    }
    return answer;
  }
  if (tool == "tarn_role_list") {
    auto roles = service.role_list(session);
    if (!roles) return failed(roles);
    json::Array list;
    for (const auto& role : *roles) list.emplace_back(json::Object{{"name", role.name}, {"prompt", role.prompt}});
    return json::Object{{"roles", std::move(list)}};
  }
  if (tool == "tarn_role_save") {
    TARN_READ(name, text_argument(arguments, "name"));
    TARN_READ(prompt, text_argument(arguments, "prompt"));
    auto saved = service.role_save(session, *name, *prompt);
    if (!saved) return failed(saved);
    return json::Object{{"name", *name}, {"saved", true}};
  }
  if (tool == "tarn_role_delete") {
    TARN_READ(name, text_argument(arguments, "name"));
    auto deleted = service.role_delete(session, *name);
    if (!deleted) return failed(deleted);
    // Passes on the service's own value, where deleting a note answers with a fixed true.
    return json::Object{{"name", *name}, {"deleted", *deleted}};
  }
  // This list is the gate for note_tool, whose last branch takes whatever it does not recognise.
  if (tool == "tarn_note_read" || tool == "tarn_note_write" || tool == "tarn_note_edit" || tool == "tarn_note_link" ||
      tool == "tarn_note_unlink" || tool == "tarn_note_delete") {
    return note_tool(service, session, tool, arguments);
  }
  return std::unexpected(fmt::format("there is no tool named {}", tool));
}

// A failure is returned as an ordinary value with isError set, so the agent can read the sentence.
// A result is written out as JSON inside the text field, while an error is placed there as plain
// words: an unknown tool x gives "there is no tool named x" with isError true.
json::Value run_tool(OrchestrationService& service, const std::string& session, const std::string& tool,
                     const json::Value& arguments) {
  auto answer = dispatch_tool(service, session, tool, arguments);
  const std::string text = answer ? json::write(*answer) : answer.error();
  return json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", text}}}},
                      {"isError", !answer.has_value()}};
}

namespace {

// Adapts the service to the interface through which agents call tools. It keeps no state of its
// own between calls beyond its share of the service.
class OrchestrationToolHandler final : public tarn_core::agents::ToolHandler {
 public:
  explicit OrchestrationToolHandler(std::shared_ptr<OrchestrationService> service) : service_(std::move(service)) {}
  // The unnamed second text is not used. The tool name comes last here but before the arguments in
  // run_tool, and since the session and the tool are both strings, swapping them would still
  // compile.
  tarn_core::agents::ToolOutcome call(const std::string& session_id, const std::string&, const json::Value& arguments,
                           const std::string& tool) override {
    return run_tool(*service_, session_id, tool, arguments);
  }

 private:
  // Shared, so the service lives at least as long as this handler. It must not be null, because
  // call() dereferences it without a check.
  std::shared_ptr<OrchestrationService> service_;
};

}  // namespace

// The handler class is local to this source file, so this is how other code gets one, seen only
// through its base type.
std::shared_ptr<tarn_core::agents::ToolHandler> orchestration_tool_handler(std::shared_ptr<OrchestrationService> service) {
  return std::make_shared<OrchestrationToolHandler>(std::move(service));
}

}  // namespace tarn::orchestration::tools
