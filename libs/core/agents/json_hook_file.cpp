/*
 * Puts the program's own hook commands and permission rule into an agent's JSON settings file,
 * takes them out again and reports which are there, leaving other people's entries alone. Entries
 * are recognised by exact text against the commands and rules the ownership record knows. Install
 * and remove run the same way: look up what is owned, edit the parsed settings through
 * `edit_settings`, save the ownership record, then read the file again for the status. A file that
 * is not a JSON object, or whose hooks have an unexpected shape, is refused before an edit.
 */
#include "core/agents/json_hook_file.hpp"

#include <algorithm>

namespace tarn_core::agents::json_hook_file {
namespace {

// One hook event, the matcher its group needs if it has one, and the first release whose settings
// may name it.
struct ClaudeHookEvent {
  std::string_view name;
  std::optional<std::string_view> matcher;
  AgentVersion lowest;
};

// The order here is the order in which events are added to new settings and listed in the status.
constexpr ClaudeHookEvent kEvents[] = {
    {"SessionStart", std::nullopt, {1, 0, 62}},     {"UserPromptSubmit", std::nullopt, {1, 0, 53}},
    {"PreToolUse", "*", {1, 0, 23}},                {"PostToolUse", "*", {1, 0, 23}},
    {"PostToolUseFailure", "*", {2, 0, 56}},        {"PermissionRequest", "*", {2, 0, 45}},
    {"Stop", std::nullopt, {1, 0, 31}},             {"StopFailure", std::nullopt, {2, 1, 78}},
    {"SessionEnd", std::nullopt, {2, 1, 261}},
    // A declined permission prompt ends the turn with this alone; the first
    // release known to send it.
    {"Interrupt", std::nullopt, {2, 1, 349}},
};

// Stands in when the release could not be read. It admits SessionStart, UserPromptSubmit,
// PreToolUse, PostToolUse and Stop; the other events need 2.0.45 or later.
constexpr AgentVersion kAssumedRelease{1, 0, 64};

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Settings without "hooks" are fine. With it, it must be an object whose members are all arrays,
// so {"hooks": {"Stop": {}}} is refused, even for events not in the table. What is inside the
// arrays is not checked here, which is why the removal below copes with elements of any kind.
bool has_bad_shape(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (!object) return true;
  const json::Value* hooks = object->find("hooks");
  if (!hooks) return false;
  const json::Object* events = hooks->as_object();
  if (!events) return true;
  return std::any_of(events->begin(), events->end(), [](const auto& member) { return !member.second.is_array(); });
}

// Builds the group both for installing and for the status check, so a change to its shape makes
// hooks installed earlier count as missing until they are installed again.
json::Value hook_group(const ClaudeHookEvent& event, const std::string& command) {
  json::Object group;
  if (event.matcher) group.append("matcher", *event.matcher);
  group.append("hooks", json::Array{json::Object{{"type", "command"}, {"command", command}}});
  return group;
}

// The first of the three keys that holds a string decides alone: a handler with a foreign
// "command" is not ours even if its "bash" text is. The whole text must match, so a command the
// user has extended stays.
bool is_own_handler(const json::Value& handler, const std::vector<std::string>& owned) {
  if (owned.empty()) return false;
  const json::Object* object = handler.as_object();
  if (!object) return false;
  for (std::string_view key : {"command", "bash", "powershell"}) {
    if (const json::Value* member = object->find(key)) {
      if (const std::string* text = member->as_string())
        return std::find(owned.begin(), owned.end(), *text) != owned.end();
    }
  }
  return false;
}

// Takes out owned handlers both inside groups and standing directly in an event's array.
// Everything else is kept in its order.
bool remove_own_hook_entries(json::Value& settings, const std::vector<std::string>& owned) {
  json::Object* object = settings.as_object();
  json::Value* hooks_value = object ? object->find("hooks") : nullptr;
  json::Object* hooks = hooks_value ? hooks_value->as_object() : nullptr;
  if (!hooks) return false;
  bool changed = false;
  // Names are gathered here and erased after the loop, since erasing a member while walking the
  // object would upset the iteration.
  std::vector<std::string> emptied;
  for (auto& [event, groups_value] : *hooks) {
    json::Array* groups = groups_value.as_array();
    if (!groups) continue;
    bool event_changed = false;
    json::Array kept;
    for (json::Value& element : *groups) {
      json::Object* group = element.as_object();
      json::Value* handlers_value = group ? group->find("hooks") : nullptr;
      if (json::Array* handlers = handlers_value ? handlers_value->as_array() : nullptr) {
        auto before = handlers->size();
        std::erase_if(*handlers, [&](const json::Value& h) { return is_own_handler(h, owned); });
        if (handlers->size() != before) {
          event_changed = true;
          // Only a group that this removal emptied is dropped; one that was empty before has an
          // unchanged size and is kept.
          if (handlers->empty()) continue;
        }
        kept.push_back(std::move(element));
      } else if (is_own_handler(element, owned)) {
        event_changed = true;
      } else {
        kept.push_back(std::move(element));
      }
    }
    *groups = std::move(kept);
    if (event_changed) {
      changed = true;
      // Likewise an event goes only if an owned entry was taken from it and nothing is left. An
      // empty array the user wrote stays.
      if (groups->empty()) emptied.push_back(event);
    }
  }
  for (const std::string& event : emptied) hooks->erase(event);
  if (changed && hooks->empty()) object->erase("hooks");
  return changed;
}

void add_hook_entries(json::Value& settings, const std::vector<std::string>& owned, const std::string& command,
                      const std::vector<const ClaudeHookEvent*>& events) {
  // Removing first keeps a repeated install from adding a second copy, and clears entries under an
  // old command or for events the current release does not have. The new groups then go after the
  // user's own.
  remove_own_hook_entries(settings, owned);
  json::Object* object = settings.as_object();
  if (!object) return;
  if (!object->find("hooks")) object->append("hooks", json::Object{});
  json::Object* hooks = object->find("hooks")->as_object();
  if (!hooks) return;
  for (const ClaudeHookEvent* event : events) {
    if (!hooks->find(event->name)) hooks->append(std::string(event->name), json::Array{});
    if (json::Array* groups = hooks->find(event->name)->as_array()) groups->push_back(hook_group(*event, command));
  }
}

// Makes `rule` the one owned entry in permissions.allow, or with no rule removes the owned ones.
// For example, ["A", "old"] with "old" owned and "new" as the rule becomes ["A", "new"]. Members
// of an unexpected type are left as they are.
void set_cli_permission(json::Value& settings, const std::optional<std::string>& rule,
                        const std::vector<std::string>& owned_rules) {
  json::Object* object = settings.as_object();
  if (!object) return;
  // A file without permissions that gains none keeps none.
  if (!object->find("permissions")) {
    if (!rule) return;
    object->append("permissions", json::Object{});
  }
  json::Object* permissions = object->find("permissions")->as_object();
  if (!permissions) return;
  if (!permissions->find("allow")) {
    if (!rule) return;
    permissions->append("allow", json::Array{});
  }
  json::Array* allow = permissions->find("allow")->as_array();
  if (!allow) return;
  std::erase_if(*allow, [&](const json::Value& item) {
    const std::string* text = item.as_string();
    return text && std::find(owned_rules.begin(), owned_rules.end(), *text) != owned_rules.end();
  });
  if (rule) {
    allow->push_back(*rule);
    return;
  }
  // An empty list is dropped, and then "permissions" too, unless it holds something else, such as
  // a deny list.
  if (allow->empty()) permissions->erase("allow");
  if (permissions->empty()) object->erase("permissions");
}

// The pointers lead into `kEvents`, which lives as long as the program, so callers may keep them.
std::vector<const ClaudeHookEvent*> enabled(const std::optional<AgentVersion>& release) {
  AgentVersion version = release.value_or(kAssumedRelease);
  std::vector<const ClaudeHookEvent*> out;
  for (const ClaudeHookEvent& event : kEvents)
    if (version >= event.lowest) out.push_back(&event);
  return out;
}

}  // namespace

// A missing or blank file counts as empty settings, so a first install can create them. Text that
// does not parse, or parses to something other than an object, is an error, so that a broken file
// is not overwritten. Callers may therefore use `as_object()` on the result without a check.
std::expected<json::Value, HookInstallError> json_object(const hook_files::SettingsFile& file) {
  if (!file.text || is_blank(*file.text)) return json::Value(json::Object{});
  auto value = json::parse(*file.text);
  if (!value || !value->is_object()) return std::unexpected(HookInstallError::not_config(file.path));
  return std::move(*value);
}

std::vector<std::string> enabled_events(const std::optional<AgentVersion>& release) {
  std::vector<std::string> out;
  for (const ClaudeHookEvent* event : enabled(release)) out.emplace_back(event->name);
  return out;
}

namespace {

std::expected<json::Value, HookInstallError> settings_value(const hook_files::SettingsFile& file) {
  auto value = json_object(file);
  if (value && has_bad_shape(*value)) return std::unexpected(HookInstallError::not_config(file.path));
  return value;
}

std::expected<json::Value, HookInstallError> read_settings(const std::filesystem::path& path) {
  auto file = hook_files::read_settings_file(path);
  if (!file) return std::unexpected(file.error());
  return settings_value(*file);
}

// Reads the settings, lets `edit` change the value and writes it back when it
// changed (always with `always_write`); again on the new file when another
// program saved it meanwhile.
template <typename Edit>
std::expected<void, HookInstallError> edit_settings(const std::filesystem::path& path, bool always_write, Edit edit) {
  // Each attempt reads and parses afresh, so `edit` may run more than once. It must work only on
  // the value it is given and gather nothing between runs.
  return hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto file = hook_files::read_settings_file(path);
    if (!file) return std::unexpected(file.error());
    auto settings = settings_value(*file);
    if (!settings) return std::unexpected(settings.error());
    const json::Value before = *settings;
    edit(*settings);
    // Writing lays the whole document out anew, so a removal that finds nothing of ours leaves the
    // user's file and its formatting untouched.
    if (!always_write && *settings == before) return {};
    return hook_files::replace_settings_file(*file, hook_files::pretty_document(*settings));
  });
}

}  // namespace

std::expected<HookInstallStatus, HookInstallError> install_claude_hooks(const ClaudeHookTarget& target,
                                                                       const std::optional<AgentVersion>& release) {
  // Checked before anything is read or written; the edit below relies on it when it dereferences
  // the command.
  if (!target.command) return std::unexpected(HookInstallError::no_executable());
  Owned owned = ownership::known_entries(target.ownership_path, target.settings_path, target.command, target.rule);
  auto written = edit_settings(target.settings_path, true, [&](json::Value& settings) {
    add_hook_entries(settings, owned.commands, *target.command, enabled(release));
    set_cli_permission(settings, target.rule, owned.rules);
  });
  if (!written) return std::unexpected(written.error());
  Owned now;
  now.commands.push_back(*target.command);
  if (target.rule) now.rules.push_back(*target.rule);
  // Saved only after the settings are written: if that write fails, the old record still names
  // what the file holds. The new record needs just the current command and rule, because the edit
  // has removed the earlier ones it knew.
  if (auto saved = ownership::save(target.ownership_path, target.settings_path, now); !saved)
    return std::unexpected(saved.error());
  return claude_hook_status(target, release);
}

// Needs no command, unlike installing, as the ownership record can name the entries. `release`
// affects only the status returned, which is an Error when there is no command to compare with.
std::expected<HookInstallStatus, HookInstallError> remove_claude_hooks(const ClaudeHookTarget& target,
                                                                      const std::optional<AgentVersion>& release) {
  Owned owned = ownership::known_entries(target.ownership_path, target.settings_path, target.command, target.rule);
  auto written = edit_settings(target.settings_path, false, [&](json::Value& settings) {
    remove_own_hook_entries(settings, owned.commands);
    set_cli_permission(settings, std::nullopt, owned.rules);
  });
  if (!written) return std::unexpected(written.error());
  // An empty record, again saved only once the entries are out of the settings.
  if (auto saved = ownership::save(target.ownership_path, target.settings_path, Owned{}); !saved)
    return std::unexpected(saved.error());
  return claude_hook_status(target, release);
}

// Reads the file as it is now and never changes it. Problems come back as the Error state with a
// message, not as a failed call.
HookInstallStatus claude_hook_status(const ClaudeHookTarget& target, const std::optional<AgentVersion>& release) {
  HookInstallStatus status;
  status.config_path = target.settings_path.string();
  status.events = enabled_events(release);
  auto settings = read_settings(target.settings_path);
  if (!settings) {
    status.state = HookInstallState::Error;
    status.detail = settings.error().message();
    return status;
  }
  if (!target.command) {
    status.state = HookInstallState::Error;
    status.detail = HookInstallError::no_executable().message();
    return status;
  }
  const json::Value* hooks_value = settings->as_object()->find("hooks");
  const json::Object* hooks = hooks_value ? hooks_value->as_object() : nullptr;
  auto events = enabled(release);
  std::vector<std::string> missing;
  for (const ClaudeHookEvent* event : events) {
    const json::Value* groups_value = hooks ? hooks->find(event->name) : nullptr;
    const json::Array* groups = groups_value ? groups_value->as_array() : nullptr;
    // The whole group is compared, not just its command, so our command under another matcher, or
    // in a group with a second handler, counts as missing.
    const json::Value wanted = hook_group(*event, *target.command);
    bool present = groups && std::any_of(groups->begin(), groups->end(),
                                         [&](const json::Value& g) { return hook_files::same_json(g, wanted); });
    if (!present) missing.emplace_back(event->name);
  }
  // With five events enabled, none missing is Installed, all five missing is NotInstalled, and two
  // missing is Partial.
  if (missing.empty())
    status.state = HookInstallState::Installed;
  else if (missing.size() == events.size())
    status.state = HookInstallState::NotInstalled;
  else
    status.state = HookInstallState::Partial;
  // An agent that is not turned on has nothing to warn about.
  if (status.state == HookInstallState::NotInstalled) return status;
  // An unread release is mentioned even when every hook is present, so Installed can carry a
  // detail too. With Stop and SessionEnd missing, the other sentence reads "Missing hooks for:
  // Stop, SessionEnd".
  std::vector<std::string> sentences;
  if (!release) sentences.emplace_back("Could not read the Claude version, so only the events every release accepts are used.");
  if (status.state == HookInstallState::Partial) {
    std::string line = "Missing hooks for: ";
    for (std::size_t i = 0; i < missing.size(); ++i) line += (i ? ", " : "") + missing[i];
    sentences.push_back(line);
  }
  if (!sentences.empty()) {
    std::string detail;
    for (const std::string& s : sentences) detail += (detail.empty() ? "" : " ") + s;
    status.detail = detail;
  }
  return status;
}

}  // namespace tarn_core::agents::json_hook_file
