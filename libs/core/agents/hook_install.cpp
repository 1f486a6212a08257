/*
 * Puts Tarn's entries into an agent's configuration, takes them out again and works out how they
 * stand. install_harness_hooks and remove_harness_hooks first run the settings editor of the
 * harness; only when that succeeds do they go on to the skill and the permission, whose failures
 * end up in the status detail. Plugin files are written whole and recognised by a marker at their
 * start, while the OpenCode config is edited in place with an ownership record naming Tarn's
 * rules. Plugin and permission edits read the file and replace or remove it inside one
 * retry_on_change callable, so the decision rests on the text just read.
 */
#include "core/agents/hook_install.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "core/agents/codex_hooks.hpp"
#include "core/agents/json_hook_file.hpp"
#include "core/agents/owned_files.hpp"
#include "core/agents/skill_text.hpp"

namespace tarn_core::agents::hook_install {
namespace {

constexpr std::string_view kSchema = "https://opencode.ai/config.json";
// Appended to the relay path to form a rule's key, as in "/opt/tarn/tarn-ide --cli *". It is also
// the filter for erasing, so a changed suffix would leave rules written with the former one in
// users' files.
constexpr std::string_view kCliSuffix = " --cli *";

// The plugin as it is now, when Tarn may write it: missing or with Tarn's marker.
std::expected<hook_files::SettingsFile, HookInstallError> check_plugin_file(const PluginFile& file) {
  // Checked before the disk is touched. It is also what lets install_plugin_file dereference
  // file.text after this function succeeds.
  if (!file.text) return std::unexpected(HookInstallError::no_executable());
  auto read = hook_files::read_settings_file(file.path);
  if (!read) return std::unexpected(read.error());
  if (read->text && !read->text->starts_with(file.marker)) return std::unexpected(HookInstallError::not_config(file.path));
  // The whole read result goes back, not just a yes, because replace_settings_file needs it to
  // write over exactly what was judged here.
  return read;
}

std::string_view variant_name(HarnessId harness) {
  switch (harness) {
    case HarnessId::Claude: return "Claude";
    case HarnessId::Codex: return "Codex";
    case HarnessId::Opencode: return "Opencode";
    case HarnessId::Omp: return "Omp";
  }
  // Reached only by a value outside the four enumerators; the switch has no default.
  return {};
}

// Claude and Codex accept different hooks by release, so their editors take this value. It is
// empty when no release can be read, which those editors handle themselves.
std::optional<AgentVersion> release_of(HarnessId harness) {
  return hook_files::agent_version(harness::binary_name(harness));
}

// With no relay this clears the permission instead of writing it. targets.relay_path is passed
// along in both cases, so that the app's own rule can be recognised without a record. Claude and
// Omp have no step here and succeed at once.
std::expected<void, HookInstallError> write_permission(const HookTargets& targets, HarnessId harness,
                                                       const std::optional<std::string>& relay) {
  if (harness == HarnessId::Codex)
    return codex_hooks::write_cli_rules(targets.codex_home, targets.codex.ownership_path, relay, targets.relay_path);
  if (harness == HarnessId::Opencode)
    return write_opencode_permission(targets.opencode_config, targets.claude.ownership_path, relay, targets.relay_path);
  return {};
}

}  // namespace

// Compares the file on disk with the text Tarn would write now. The exact comparison has to come
// before the marker test, because an up-to-date file carrying the marker would otherwise count as
// Partial.
HookInstallStatus plugin_file_status(const PluginFile& file) {
  HookInstallStatus status;
  status.config_path = file.path.string();
  status.events = file.events;
  // With no text to compare against, the state is Error whether or not a plugin is on disk.
  if (!file.text) {
    status.state = HookInstallState::Error;
    status.detail = HookInstallError::no_executable().message();
    return status;
  }
  // Two layers: the outer one says whether reading worked, the inner one whether the file exists.
  // A missing file is therefore NotInstalled, not an error.
  auto text = hook_files::read_optional_file(file.path);
  if (!text) {
    status.state = HookInstallState::Error;
    status.detail = HookInstallError::io(file.path, text.error()).message();
  } else if (!*text) {
    status.state = HookInstallState::NotInstalled;
  } else if (**text == *file.text) {
    status.state = HookInstallState::Installed;
  } else if ((*text)->starts_with(file.marker)) {
    // Tarn's file with other content, for example written for /old/tarn-ide and now checked for
    // /opt/tarn/tarn-ide. Installing again replaces it.
    status.state = HookInstallState::Partial;
    status.detail = "The plugin points at another Tarn build; update the connection to fix it.";
  } else {
    status.state = HookInstallState::Error;
    status.detail = HookInstallError::not_config(file.path).message();
  }
  return status;
}

std::expected<HookInstallStatus, HookInstallError> install_plugin_file(const PluginFile& file) {
  auto written = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    // The ownership check sits inside the callable, so each run judges the very text it is about
    // to replace.
    auto read = check_plugin_file(file);
    if (!read) return std::unexpected(read.error());
    return hook_files::replace_settings_file(*read, *file.text);
  });
  if (!written) return std::unexpected(written.error());
  // The status is read back from disk, not assumed from the write having succeeded.
  return plugin_file_status(file);
}

std::expected<HookInstallStatus, HookInstallError> remove_plugin_file(const PluginFile& file) {
  auto removed = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto read = hook_files::read_settings_file(file.path);
    if (!read) return std::unexpected(read.error());
    // A missing plugin or one without the marker counts as success and stays untouched. The call
    // can thus succeed while the status it returns is Error, as with a user's own plugin at that
    // path.
    if (!read->text || !read->text->starts_with(file.marker)) return {};
    return hook_files::remove_settings_file(*read);
  });
  if (!removed) return std::unexpected(removed.error());
  return plugin_file_status(file);
}

// Merges two states into one. An Error in either plugin wins, the TUI one first; equal states pass
// through with the status plugin's own detail; any other mix, such as Installed beside
// NotInstalled, becomes Partial.
HookInstallStatus opencode_plugins_status(const OpencodeHookTarget& target) {
  HookInstallStatus tui = plugin_file_status(target.tui_plugin);
  if (tui.state == HookInstallState::Error) return tui;
  HookInstallStatus status = plugin_file_status(target.status_plugin);
  if (status.state == HookInstallState::Error || status.state == tui.state) return status;
  status.state = HookInstallState::Partial;
  status.detail = "Repair the connection to update both OpenCode status plugins.";
  return status;
}

std::expected<HookInstallStatus, HookInstallError> install_opencode_plugins(const OpencodeHookTarget& target) {
  // Without these two checks a refusal of the second plugin would come after the first was already
  // written. install_plugin_file checks again, since a file can change in between.
  if (auto c = check_plugin_file(target.tui_plugin); !c) return std::unexpected(c.error());
  if (auto c = check_plugin_file(target.status_plugin); !c) return std::unexpected(c.error());
  if (auto r = install_plugin_file(target.tui_plugin); !r) return std::unexpected(r.error());
  if (auto r = install_plugin_file(target.status_plugin); !r) return std::unexpected(r.error());
  return opencode_plugins_status(target);
}

std::expected<HookInstallStatus, HookInstallError> remove_opencode_plugins(const OpencodeHookTarget& target) {
  if (auto r = remove_plugin_file(target.status_plugin); !r) return std::unexpected(r.error());
  // Has to be read before the removal: afterwards nothing tells whether the TUI plugin was Tarn's.
  HookInstallState tui_state = plugin_file_status(target.tui_plugin).state;
  if (auto r = remove_plugin_file(target.tui_plugin); !r) return std::unexpected(r.error());
  // The folder is considered only when Tarn's plugin was in it. A user's plugin gives Error and a
  // missing one NotInstalled, and both leave the folder alone.
  if (tui_state == HookInstallState::Partial || tui_state == HookInstallState::Installed) {
    // The overload with an error code does not throw when the folder still holds other files;
    // leaving it there is a fine outcome.
    std::error_code ignored;
    std::filesystem::remove(target.tui_plugin.path.parent_path(), ignored);  // only an empty folder goes
  }
  return opencode_plugins_status(target);
}

// Builds the new bash table in a copy and puts it back at the end. The caller compares the config
// before and after to decide whether to write.
void edit_opencode_permission(json::Object& config, const std::optional<std::string>& relay,
                              const std::vector<std::string>& owned) {
  json::Object bash;
  json::Value* permission_value = config.find("permission");
  // A permission that is no object is left as it is, and no rule is added.
  if (permission_value && !permission_value->is_object()) return;
  if (permission_value) {
    if (json::Value* existing = permission_value->as_object()->find("bash")) {
      // A single value turns into the "*" entry of a table, so the relay's rule can stand beside
      // it: "ask" becomes {"*": "ask"}.
      if (const json::Object* object = existing->as_object())
        bash = *object;
      else
        bash.append("*", *existing);
    }
  }
  // Only rules Tarn wrote go: a user's own " --cli *" rule for another
  // program stays.
  std::vector<std::string> own = owned;
  // The current rule is erased too, so the set below adds it afresh instead of updating an entry
  // in place.
  if (relay) own.push_back(*relay + std::string(kCliSuffix));
  // The suffix test holds even for recorded rules: a recorded entry of any other form is not
  // erased.
  for (const std::string& rule : own)
    if (rule.ends_with(kCliSuffix)) bash.erase(rule);
  if (relay) bash.set(*relay + std::string(kCliSuffix), "allow");
  // permission_value is null when the key was missing, so the object is looked up again after it
  // has been added.
  if (!config.find("permission")) config.append("permission", json::Object{});
  json::Object& permission = *config.find("permission")->as_object();
  if (!bash.empty()) {
    permission.set("bash", std::move(bash));
  } else {
    // Tables left empty go as well, so installing into a config without permissions and then
    // clearing leaves no trace of either key.
    permission.erase("bash");
    if (permission.empty()) config.erase("permission");
  }
}

std::expected<void, HookInstallError> write_opencode_permission(const std::filesystem::path& config_path,
                                                                const std::filesystem::path& ownership_path,
                                                                const std::optional<std::string>& relay,
                                                                const std::optional<std::string>& app_relay) {
  const auto app_rule = app_relay ? std::optional<std::string>(*app_relay + std::string(kCliSuffix)) : std::nullopt;
  // Tarn's rules are those in the record plus app_rule. The latter covers a record that was
  // deleted.
  Owned owned = ownership::known_entries(ownership_path, config_path, std::nullopt, app_rule);
  auto written = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto file = hook_files::read_settings_file(config_path);
    if (!file) return std::unexpected(file.error());
    json::Value value;
    json::Value before;
    if (!file->text) {
      // Clearing must not create a config file.
      if (!relay) return {};
      value = json::Object{{"$schema", kSchema}};
      // Null differs from any object, so a new file is always written.
      before = json::Value(nullptr);
    } else {
      auto read = json_hook_file::json_object(*file);
      if (!read) return std::unexpected(read.error());
      value = std::move(*read);
      before = value;
    }
    edit_opencode_permission(*value.as_object(), relay, owned.rules);
    // Values are compared, not text, so a file that differs only in formatting is not rewritten.
    if (value == before) return {};
    return hook_files::replace_settings_file(*file, hook_files::pretty_document(value));
  });
  if (!written) return written;
  // Saved after the config was written. In the other order, a failed write could leave a rule in
  // the config that the record no longer names. With no relay the new record is empty.
  Owned now;
  if (relay) now.rules.push_back(*relay + std::string(kCliSuffix));
  return ownership::save(ownership_path, config_path, now);
}

namespace {

std::filesystem::path skill_file(const HookTargets& targets, HarnessId harness) {
  return targets.skills_folder(harness) / "tarn" / "SKILL.md";
}

// The skill's errors carry the system's text alone; Tarn's own refusals say
// which file.
std::string skill_error(const HookInstallError& error) {
  return error.kind == HookInstallError::Kind::Io ? error.code.message() : error.message();
}

}  // namespace

std::expected<void, std::string> write_skill(const HookTargets& targets, HarnessId harness) {
  // The skill's text contains the relay path, so without one there is no document to write.
  if (!targets.relay_path) return std::unexpected(std::string("the app's executable could not be found"));
  const std::string document = targets.skill_text(*targets.relay_path);
  auto written = owned_files::write(targets.claude.ownership_path, skill_file(targets, harness), document,
                                    [](std::string_view text) { return skill_text::is_tarn_skill(text); });
  if (!written) return std::unexpected(skill_error(written.error()));
  return {};
}

std::expected<void, std::string> remove_skill(const HookTargets& targets, HarnessId harness) {
  const std::filesystem::path file = skill_file(targets, harness);
  // The current text lets a skill be recognised that has no record. Without a relay only the
  // record can vouch for the file.
  auto current = targets.relay_path ? std::optional(targets.skill_text(*targets.relay_path)) : std::nullopt;
  // The value inside the result decides about the folder: nothing removed means the folder is not
  // touched. rmdir refuses a folder that still has entries.
  auto removed = owned_files::remove(targets.claude.ownership_path, file, current);
  if (!removed) return std::unexpected(skill_error(removed.error()));
  // The folder goes with Tarn's file only when nothing else is in it.
  if (*removed) ::rmdir(file.parent_path().c_str());
  return {};
}

std::expected<HookInstallStatus, HookInstallError> install_harness_hooks(const HookTargets& targets,
                                                                        HarnessId harness) {
  std::expected<HookInstallStatus, HookInstallError> status;
  switch (harness) {
    case HarnessId::Claude: status = json_hook_file::install_claude_hooks(targets.claude, release_of(harness)); break;
    case HarnessId::Codex: status = codex_hooks::install_codex_hooks(targets.codex, release_of(harness)); break;
    case HarnessId::Opencode: status = install_opencode_plugins(targets.opencode); break;
    case HarnessId::Omp: status = install_plugin_file(targets.omp.extension); break;
  }
  // An agent whose hooks could not be installed gets neither skill nor permission.
  if (!status) return status;
  // The detail holds one message: a failure here replaces what the editor said, and a permission
  // failure below replaces this one. The state stays as the editor reported it.
  if (auto skill = write_skill(targets, harness); !skill) status->detail = "The tarn skill was not added: " + skill.error();
  if (auto permission = write_permission(targets, harness, targets.relay_path); !permission)
    status->detail = "The CLI permission was not added: " + permission.error().message();
  return status;
}

std::expected<HookInstallStatus, HookInstallError> remove_harness_hooks(const HookTargets& targets,
                                                                       HarnessId harness) {
  std::expected<HookInstallStatus, HookInstallError> status;
  switch (harness) {
    case HarnessId::Claude: status = json_hook_file::remove_claude_hooks(targets.claude, release_of(harness)); break;
    case HarnessId::Codex: status = codex_hooks::remove_codex_hooks(targets.codex, release_of(harness)); break;
    case HarnessId::Opencode: status = remove_opencode_plugins(targets.opencode); break;
    case HarnessId::Omp: status = remove_plugin_file(targets.omp.extension); break;
  }
  if (!status) return status;
  if (auto skill = remove_skill(targets, harness); !skill)
    status->detail = "The tarn skill was not removed: " + skill.error();
  // Passing no relay is what turns the write into a removal.
  if (auto permission = write_permission(targets, harness, std::nullopt); !permission)
    status->detail = "The CLI permission was not removed: " + permission.error().message();
  return status;
}

HookInstallStatus harness_hook_status(const HookTargets& targets, HarnessId harness) {
  switch (harness) {
    case HarnessId::Claude: return json_hook_file::claude_hook_status(targets.claude, release_of(harness));
    case HarnessId::Codex: return codex_hooks::codex_hook_status(targets.codex, release_of(harness));
    case HarnessId::Opencode: return opencode_plugins_status(targets.opencode);
    case HarnessId::Omp: return plugin_file_status(targets.omp.extension);
  }
  return {};
}

void install_browser_tools(const HookTargets& targets) {
  for (HarnessId harness : kHarnesses) {
    // Partial is skipped too, so a drifted setup waits for an explicit install.
    if (harness_hook_status(targets, harness).state != HookInstallState::Installed) continue;
    // A failure is only printed: the permission and the remaining harnesses still get their turn.
    if (auto skill = write_skill(targets, harness); !skill)
      std::fprintf(stderr, "tarn: could not write the tarn skill for %s: %s\n", std::string(variant_name(harness)).c_str(),
                   skill.error().c_str());
    if (harness == HarnessId::Codex || harness == HarnessId::Opencode) {
      if (auto permission = write_permission(targets, harness, targets.relay_path); !permission)
        std::fprintf(stderr, "tarn: could not write the CLI permission for %s: %s\n",
                     std::string(variant_name(harness)).c_str(), permission.error().message().c_str());
    }
  }
}

}  // namespace tarn_core::agents::hook_install
