/*
 * Works out where each agent program keeps its settings, skills and plugins, and which commands
 * and texts belong there, then keeps a JSON record of what was written. discover_hook_targets
 * gathers this into one HookTargets value. The ownership half converts the record between JSON and
 * a map from settings path to Owned: known_entries reads one path's entry, save replaces or
 * removes one. The Claude and Codex targets carry the same record path, so both share one file,
 * and known_entries and save take the same mutex around it.
 */
#include "core/agents/hook_targets.hpp"

#include <cstdlib>
#include <mutex>

#include "core/agents/plugin_texts.hpp"
#include "core/agents/skill_text.hpp"

namespace tarn_core::agents {
namespace hook_targets {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  if (const char* value = std::getenv(name)) return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

// A shell has no escape inside single quotes, so an inner quote closes the string, adds an escaped
// quote and opens the string again: /a'b becomes '/a'\''b'. An empty path gives '', still one
// argument.
std::string shell_quote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

HookTargets discover_hook_targets(const std::filesystem::path& home, const std::filesystem::path& tarn_home,
                                  const std::optional<std::string>& relay_path) {
  const std::filesystem::path ownership_path = tarn_home / "hook-ownership.json";
  std::filesystem::path opencode_folder;
  // OPENCODE_CONFIG_DIR names the folder itself, while XDG_CONFIG_HOME names its parent: with only
  // the latter set to /x, the config file is /x/opencode/opencode.json.
  if (auto dir = env_path("OPENCODE_CONFIG_DIR"))
    opencode_folder = *dir;
  else if (auto xdg = env_path("XDG_CONFIG_HOME"))
    opencode_folder = *xdg / "opencode";
  else
    opencode_folder = home / ".config" / "opencode";
  const std::filesystem::path claude_folder = env_path("CLAUDE_CONFIG_DIR").value_or(home / ".claude");
  const std::filesystem::path codex_folder = env_path("CODEX_HOME").value_or(home / ".codex");
  const std::filesystem::path omp_folder = home / ".omp" / "agent";

  HookTargets targets;
  // skills_folder indexes this array by the numeric value of HarnessId, so the order here must
  // follow that enum; a swap would put skills in another agent's folder.
  targets.skills = {claude_folder / "skills", home / ".agents" / "skills", opencode_folder / "skills",
                    omp_folder / "skills"};
  targets.relay_path = relay_path;
  targets.opencode_config = opencode_folder / "opencode.json";
  targets.claude.settings_path = claude_folder / "settings.json";
  targets.claude.ownership_path = ownership_path;
  targets.codex_home = codex_folder;
  targets.codex.codex_home = codex_folder;
  targets.codex.ownership_path = ownership_path;
  // Without a relay program the commands and the rule stay unset, though the paths are still
  // filled in. With /opt/tarn the Claude command is '/opt/tarn' --agent-hook claude and the rule
  // is Bash(/opt/tarn --cli *).
  if (relay_path) {
    targets.claude.command = shell_quote(*relay_path) + " --agent-hook claude";
    targets.claude.rule = "Bash(" + *relay_path + " --cli *)";
    targets.codex.command = shell_quote(*relay_path) + " --agent-hook codex";
  }
  const std::filesystem::path plugins = opencode_folder / "plugins";
  // Both OpenCode plugin files get this same text and marker and differ only in their path.
  auto opencode_text = relay_path ? std::optional(plugin_texts::opencode_plugin_text(*relay_path)) : std::nullopt;
  targets.opencode.plugins_folder = plugins;
  targets.opencode.status_plugin = {plugins / "tarn-agent-status.js", std::string(plugin_texts::kOpencodeMarker),
                                    opencode_text, plugin_texts::opencode_events()};
  targets.opencode.tui_plugin = {plugins / "tarn-agent-status-tui" / "tui.js",
                                 std::string(plugin_texts::kOpencodeMarker), opencode_text,
                                 plugin_texts::opencode_events()};
  targets.omp.extension = {omp_folder / "extensions" / "tarn-agent-status.ts", std::string(plugin_texts::kOmpMarker),
                           relay_path ? std::optional(plugin_texts::omp_extension_text(*relay_path)) : std::nullopt,
                           plugin_texts::omp_events()};
  // Captures nothing, so the function stays valid after this call returns; the program path comes
  // in with each call.
  targets.skill_text = [](const std::string& program) { return skill_text::agent_skill_text(program); };
  return targets;
}

}  // namespace hook_targets

namespace ownership {
namespace {

// Held over the whole read, change and write in save, so two threads cannot each start from the
// same record and lose one's entry. It is not recursive: load takes no lock, which lets
// known_entries call it while holding this one.
std::mutex g_ownership_mutex;

// A missing key or a value that is not an array gives an empty list, and items that are not
// strings are dropped: ["a", 1, "b"] reads as a and b.
std::vector<std::string> text_list(const json::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->as_array()) return out;
  for (const json::Value& item : *value->as_array())
    if (const std::string* s = item.as_string()) out.push_back(*s);
  return out;
}

// The inverse of parse_record. The sha256 key is left out when there is no digest, so it reads
// back as none and not as an empty text.
json::Value owned_value(const Owned& entry) {
  json::Array commands(entry.commands.begin(), entry.commands.end());
  json::Array rules(entry.rules.begin(), entry.rules.end());
  json::Object object{{"commands", std::move(commands)}, {"rules", std::move(rules)}};
  if (entry.sha256) object.append("sha256", *entry.sha256);
  return object;
}

// Tolerates damage piece by piece: text that does not parse to an object gives an empty map, an
// entry that is not an object is skipped, and a digest that is not a string counts as none.
std::map<std::string, Owned> parse_record(const std::optional<std::string>& text) {
  std::map<std::string, Owned> record;
  if (!text) return record;
  auto value = json::parse(*text);
  if (!value || !value->as_object()) return record;
  for (const auto& [key, entry] : *value->as_object()) {
    const json::Object* object = entry.as_object();
    if (!object) continue;
    const json::Value* sha256 = object->find("sha256");
    const std::string* digest = sha256 ? sha256->as_string() : nullptr;
    record[key] = Owned{text_list(object->find("commands")), text_list(object->find("rules")),
                        digest ? std::optional(*digest) : std::nullopt};
  }
  return record;
}

}  // namespace

std::map<std::string, Owned> load(const std::filesystem::path& ownership_path) {
  auto text = hook_files::read_optional_file(ownership_path);
  return text ? parse_record(*text) : std::map<std::string, Owned>{};
}

Owned known_entries(const std::filesystem::path& ownership_path, const std::filesystem::path& settings_path,
                    const std::optional<std::string>& command, const std::optional<std::string>& rule) {
  Owned owned;
  {
    std::lock_guard lock(g_ownership_mutex);
    auto record = load(ownership_path);
    // The key is the path's exact text, so save and known_entries must be given the same spelling
    // to meet in one entry.
    if (auto it = record.find(settings_path.string()); it != record.end()) owned = it->second;
  }
  // Added to the local copy only; the file is not changed. Nothing filters duplicates, so a
  // command already on record is listed twice.
  if (command) owned.commands.push_back(*command);
  if (rule) owned.rules.push_back(*rule);
  return owned;
}

std::expected<void, HookInstallError> save(const std::filesystem::path& ownership_path,
                                           const std::filesystem::path& settings_path, const Owned& entry) {
  std::lock_guard lock(g_ownership_mutex);
  // The record is read inside the callable, so each run of it applies the entry to the file's text
  // of that moment and keeps the other paths' entries.
  return hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto file = hook_files::read_settings_file(ownership_path);
    if (!file) return std::unexpected(file.error());
    auto record = parse_record(file->text);
    if (entry.empty())
      record.erase(settings_path.string());
    else
      record[settings_path.string()] = entry;
    json::Object object;
    // The map iterates in key order, so the entries are written sorted by path, whatever order
    // they were saved in.
    for (const auto& [key, owned] : record) object.append(key, owned_value(owned));
    return hook_files::replace_settings_file(*file, hook_files::pretty_document(object));
  });
}

}  // namespace ownership
}  // namespace tarn_core::agents
