/*
 * Reads tool arguments one key at a time, so a caller gets either a typed value or the sentence
 * for the first thing that is wrong. Keys are looked up through one helper that treats a
 * non-object as having no members, which is why the readers need no separate check for it. The
 * small readers for text and optional text are the base for the larger ones, which pass the inner
 * sentence up unchanged. List readers stop at the first bad item and hand back nothing of what
 * came before. The wait readers also depend on the session, because a bot session has a shorter
 * limit.
 */
#include "orchestration/tool_arguments.hpp"

#include <fmt/format.h>

#include "orchestration/session_keys.hpp"
#include "orchestration/text_units.hpp"

namespace tarn::orchestration {

// These names are also what model_and_effort compares input with, so changing one changes which
// arguments are accepted as well as what is shown.
std::string_view effort_name(AgentEffort effort) {
  switch (effort) {
    case AgentEffort::Low: return "low";
    case AgentEffort::Medium: return "medium";
    case AgentEffort::High: return "high";
    case AgentEffort::Xhigh: return "xhigh";
    case AgentEffort::Max: return "max";
  }
  // Reached only when the value is none of the five cases above.
  return "low";
}

namespace tools {
namespace {

// Only an object has arguments; any other value has none.
const json::Value* member_of(const json::Value& arguments, std::string_view key) {
  const auto* object = arguments.as_object();
  return object ? object->find(key) : nullptr;
}

// `absent` is returned as given, without applying the cap, so callers must pass a default that
// already respects it. A null counts as absent, not as a wrong kind.
Read<std::chrono::seconds> wait_seconds(const json::Value& arguments, std::chrono::seconds absent,
                                        std::chrono::seconds cap) {
  const json::Value* value = member_of(arguments, "waitSeconds");
  if (!value || value->is_null()) return absent;
  // The integer test comes first, so 1.5, "30" and true are refused, and a negative number such as
  // -1 has no unsigned form and is refused by the same check.
  const auto whole = value->is_integer() ? value->as_u64() : std::nullopt;
  if (!whole) return std::unexpected(std::string("waitSeconds must be a whole number of seconds"));
  // The smaller value is taken while both are unsigned 64-bit, before the conversion to seconds,
  // so a huge input becomes the cap and never reaches the signed count. With a cap of 540, 1000
  // gives 540 and 30 stays 30.
  return std::chrono::seconds(std::min<std::uint64_t>(*whole, static_cast<std::uint64_t>(cap.count())));
}

// A session that yields a bot id gets 20 seconds whatever the agent cap is: 540 becomes 20 for an
// ask, and 90 becomes 20 for a check.
std::chrono::seconds wait_cap(std::string_view session_id, std::chrono::seconds agent_cap) {
  return bot_id_of_session(session_id) ? std::chrono::seconds(20) : agent_cap;
}

}  // namespace

// An absent key, a null and a wrong kind all give the same sentence. Empty text is accepted here,
// so a caller that needs content must check for it.
Read<std::string> text_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* value = member_of(arguments, key);
  if (!value || !value->is_string()) return std::unexpected(fmt::format("the tool needs a text argument named {}", key));
  return *value->as_string();
}

// There are two layers to test: the outer one says whether the argument was acceptable, the inner
// one whether it was given. An absent argument is a success holding none.
Read<std::optional<std::string>> optional_text_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* value = member_of(arguments, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(fmt::format("{} must be text", key));
  return std::optional<std::string>(*value->as_string());
}

// The text is parsed without trimming, so " claude" is refused, and the sentence repeats it with
// its leading space.
Read<HarnessId> agent_argument(const json::Value& arguments) {
  auto text = text_argument(arguments, "agent");
  if (!text) return std::unexpected(text.error());
  auto harness = tarn_core::agents::harness::parse_harness_id(*text);
  if (!harness) return std::unexpected(fmt::format("{} is not an agent Tarn runs", *text));
  return *harness;
}

// The model is read first, so when both are wrong the agent hears about the model. A null leaves
// the option unset, just like a missing key.
Read<StartOptions> model_and_effort(const json::Value& arguments) {
  StartOptions options;
  if (const json::Value* model = member_of(arguments, "model"); model && !model->is_null()) {
    if (!model->is_string()) return std::unexpected(std::string("model must be text"));
    options.model = *model->as_string();
  }
  if (const json::Value* effort = member_of(arguments, "effort"); effort && !effort->is_null()) {
    // The pointer is null when effort is not text. No level can then match, so a number ends in
    // the same refusal as an unknown name; "High" does too, because the comparison is exact.
    const std::string* name = effort->as_string();
    for (auto level : {AgentEffort::Low, AgentEffort::Medium, AgentEffort::High, AgentEffort::Xhigh, AgentEffort::Max}) {
      if (name && *name == effort_name(level)) options.effort = level;
    }
    if (!options.effort) return std::unexpected(std::string("effort must be low, medium, high, xhigh or max"));
  }
  return options;
}

Read<WorktreeChoice> worktree_choice(const json::Value& arguments) {
  auto text = text_argument(arguments, "worktree");
  if (!text) return std::unexpected(text.error());
  if (*text == "new") return WorktreeChoice::New;
  if (*text == "current") return WorktreeChoice::Current;
  if (*text == "previous") return WorktreeChoice::Previous;
  return std::unexpected(std::string("worktree must be new or current"));
}

// Both outcomes are successful reads. Test the result itself for a bad argument and the value
// inside it for done or failed; mixing the two would turn a reported failure into a success.
Read<bool> outcome_argument(const json::Value& arguments) {
  auto text = text_argument(arguments, "outcome");
  if (!text) return std::unexpected(text.error());
  if (*text == "done") return true;
  if (*text == "failed") return false;
  return std::unexpected(std::string("outcome must be done or failed"));
}

// The cap is also the default, so an ask without a number waits as long as its caller may.
Read<std::chrono::seconds> ask_wait(const json::Value& arguments, std::string_view session_id) {
  const auto cap = wait_cap(session_id, std::chrono::seconds(540));
  return wait_seconds(arguments, cap, cap);
}

Read<std::chrono::seconds> check_wait(const json::Value& arguments, std::string_view session_id) {
  return wait_seconds(arguments, std::chrono::seconds(0), wait_cap(session_id, std::chrono::seconds(90)));
}

// Checks only the shape. An empty list passes here, and the limits on count, length and content
// belong to check_command_argv, which must run before the words are used as a command.
Read<std::vector<std::string>> argv_list(const json::Value& arguments) {
  const json::Value* value = member_of(arguments, "argv");
  const json::Array* list = value ? value->as_array() : nullptr;
  if (!list) return std::unexpected(std::string("Supply argv as an array of strings."));
  std::vector<std::string> words;
  for (const auto& item : *list) {
    if (!item.is_string()) return std::unexpected(std::string("Supply argv as an array of strings."));
    words.push_back(*item.as_string());
  }
  return words;
}

Read<std::optional<ProjectTarget>> project_target(const json::Value& arguments) {
  const json::Value* value = member_of(arguments, "target");
  if (!value || value->is_null()) return std::optional<ProjectTarget>();
  const std::string refusal = "target needs projectId and optional worktree/hostId";
  const json::Object* object = value->as_object();
  if (!object) return std::unexpected(refusal);
  ProjectTarget target;
  bool has_project = false;
  // Walking the members, instead of looking up known keys, is what lets an unknown key be refused.
  // A known key with a wrong kind, such as a numeric projectId, falls to the same refusal.
  for (const auto& [key, member] : *object) {
    if (key == "projectId" && member.is_string()) {
      target.project_id = *member.as_string();
      has_project = true;
    } else if ((key == "worktree" || key == "hostId") && (member.is_string() || member.is_null())) {
      // A null worktree or hostId is accepted and leaves its slot empty, the same as leaving the
      // key out.
      auto& slot = key == "worktree" ? target.worktree : target.host_id;
      if (member.is_string()) slot = *member.as_string();
    } else {
      return std::unexpected(refusal);
    }
  }
  // An empty object gets through the loop without a refusal, so the required key has to be checked
  // afterwards.
  if (!has_project) return std::unexpected(refusal);
  return std::optional<ProjectTarget>(std::move(target));
}

// The item may be one entry of a batch or the whole arguments object of a single ask; both hold
// the same two keys.
Read<BatchItem> batch_item(const json::Value& item) {
  auto member = text_argument(item, "memberId");
  if (!member) return std::unexpected(member.error());
  auto text = text_argument(item, "text");
  if (!text) return std::unexpected(text.error());
  return BatchItem{std::move(*member), std::move(*text)};
}

// The whole list is read before anything is returned, so a bad third item means the caller has no
// items to act on, not two.
Read<std::vector<BatchItem>> batch_items(const json::Array& items) {
  std::vector<BatchItem> out;
  for (const auto& item : items) {
    auto read = batch_item(item);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

// Checks only that the entries are text. Whether the ids exist or repeat is not looked at here.
Read<std::vector<std::string>> depends_on_argument(const json::Value& member) {
  const json::Value* value = member_of(member, "dependsOn");
  if (!value || value->is_null()) return std::vector<std::string>();
  const json::Array* list = value->as_array();
  const std::string refusal = "dependsOn must be a list of text";
  if (!list) return std::unexpected(refusal);
  std::vector<std::string> ids;
  for (const auto& item : *list) {
    if (!item.is_string()) return std::unexpected(refusal);
    ids.push_back(*item.as_string());
  }
  return ids;
}

// The order of the blocks decides which sentence is reported when several fields are wrong, and
// the tests rely on it: start, agent, key, role, task, acceptance, dependsOn.
Read<MemberSpec> member_spec_argument(const json::Value& member) {
  MemberSpec spec;
  if (const json::Value* start = member_of(member, "start"); start && !start->is_null()) {
    if (!start->is_bool()) return std::unexpected(std::string("start must be true or false"));
    spec.start = *start->as_bool();
  }
  if (const json::Value* agent = member_of(member, "agent"); agent && !agent->is_null()) {
    if (!agent->is_string()) return std::unexpected(std::string("agent must be text"));
    // An agent that was given but not recognised leaves the field empty, which would look like no
    // agent at all, so it is refused at once.
    spec.agent = tarn_core::agents::harness::parse_harness_id(*agent->as_string());
    if (!spec.agent) return std::unexpected(fmt::format("{} is not an agent Tarn runs", *agent->as_string()));
  }
  auto key = optional_text_argument(member, "key");
  if (!key) return std::unexpected(key.error());
  spec.key = std::move(*key);
  auto role = text_argument(member, "role");
  if (!role) return std::unexpected(role.error());
  spec.role = std::move(*role);
  auto task = text_argument(member, "task");
  if (!task) return std::unexpected(task.error());
  spec.task = std::move(*task);
  auto acceptance = optional_text_argument(member, "acceptance");
  if (!acceptance) return std::unexpected(acceptance.error());
  // Absent acceptance becomes empty text, so the spec does not tell the two apart.
  spec.acceptance = acceptance->value_or(std::string());
  auto depends_on = depends_on_argument(member);
  if (!depends_on) return std::unexpected(depends_on.error());
  spec.depends_on = std::move(*depends_on);
  return spec;
}

Read<std::vector<MemberSpec>> member_specs(const json::Array& members) {
  std::vector<MemberSpec> out;
  for (const auto& member : members) {
    auto read = member_spec_argument(member);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

Read<void> check_command_argv(const std::vector<std::string>& argv) {
  const std::string refusal = "Supply an executable and up to 39 literal arguments without control characters.";
  // The count includes the executable: 40 words are the program and 39 arguments, and 41 are
  // refused. The empty case must be ruled out before front() is read below.
  if (argv.empty() || argv.size() > 40) return std::unexpected(refusal);
  // Only the first word has these limits; later words may be empty or start with a dash.
  if (argv.front().empty() || argv.front().starts_with("-")) return std::unexpected(refusal);
  for (const auto& word : argv) {
    if (word.size() > 4096) return std::unexpected(refusal);
    // next_scalar moves i past the character it reads, which is what ends this loop. The check is
    // per character, while the length limit above counts bytes. Tab and newline count as control
    // characters.
    std::size_t i = 0;
    while (i < word.size()) {
      if (text_units::is_control(text_units::next_scalar(word, i))) return std::unexpected(refusal);
    }
  }
  return {};
}

}  // namespace tools
}  // namespace tarn::orchestration
