#include "core/agents/codex_hooks.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "core/agents/json_hook_file.hpp"
#include "core/agents/owned_files.hpp"
#include "core/toml_edit.hpp"

namespace tarn_core::agents::codex_hooks {
namespace {

struct CodexHookEvent {
  std::string_view name;
  std::string_view trust;
};

constexpr CodexHookEvent kEvents[] = {
    {"SessionStart", "session_start"},         {"SessionEnd", "session_end"},
    {"UserPromptSubmit", "user_prompt_submit"}, {"PreToolUse", "pre_tool_use"},
    {"PostToolUse", "post_tool_use"},           {"PermissionRequest", "permission_request"},
    {"Stop", "stop"},                           {"Interrupt", "interrupt"},
};

using Position = std::pair<std::size_t, std::size_t>;

// The first line of the rules file: it marks a file there as Tarn's.
constexpr std::string_view kRulesMarker = "# Written by Tarn: lets the agent run Tarn's CLI without asking.\n";

struct Files {
  json::Value hooks_json;
  toml_edit::Document config;
  hook_files::SettingsFile hooks_read;
  hook_files::SettingsFile config_read;
};

std::filesystem::path hooks_path(const CodexHookTarget& t) { return t.codex_home / "hooks.json"; }
std::filesystem::path config_path(const CodexHookTarget& t) { return t.codex_home / "config.toml"; }

std::expected<Files, HookInstallError> read_files(const CodexHookTarget& target) {
  const auto hooks_file = hooks_path(target);
  auto hooks_read = hook_files::read_settings_file(hooks_file);
  if (!hooks_read) return std::unexpected(hooks_read.error());
  auto hooks = json_hook_file::json_object(*hooks_read);
  if (!hooks) return std::unexpected(hooks.error());
  json::Object& object = *hooks->as_object();
  if (const json::Value* member = object.find("hooks"); member && !member->is_object())
    return std::unexpected(HookInstallError::not_config(hooks_file));
  if (!object.find("hooks")) object.append("hooks", json::Object{});

  const auto config_file = config_path(target);
  auto config_read = hook_files::read_settings_file(config_file);
  if (!config_read) return std::unexpected(config_read.error());
  auto config = toml_edit::Document::parse(config_read->text.value_or(""));
  if (!config) return std::unexpected(HookInstallError::not_config(config_file));
  return Files{std::move(*hooks), std::move(*config), std::move(*hooks_read), std::move(*config_read)};
}

json::Value tarn_group(const std::string& command) {
  return json::Object{
      {"hooks", json::Array{json::Object{{"type", "command"}, {"command", command}, {"timeout", 3}}}}};
}

const std::string* handler_command(const json::Value& handler) {
  const json::Object* object = handler.as_object();
  const json::Value* command = object ? object->find("command") : nullptr;
  return command ? command->as_string() : nullptr;
}

bool owned_command(const json::Value& handler, const std::vector<std::string>& owned) {
  const std::string* command = handler_command(handler);
  return command && std::find(owned.begin(), owned.end(), *command) != owned.end();
}

std::string trust_key(std::string_view path, std::string_view event, Position at) {
  return std::string(path) + ":" + std::string(event) + ":" + std::to_string(at.first) + ":" +
         std::to_string(at.second);
}

std::optional<std::size_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// With `reusable`, the records of removed handlers stay and their keys are
// added there instead, for an install that may put its handler back at the
// same place.
void rekey_trust_state(toml_edit::Document& config, std::string_view path, std::string_view event,
                       const std::set<Position>& removed, const std::map<Position, Position>& kept,
                       std::set<std::string>* reusable) {
  const toml_edit::KeyPath state{"hooks", "state"};
  auto hooks_kind = config.kind({"hooks"});
  auto state_kind = config.kind(state);
  bool tables = [](toml_edit::NodeKind k) {
    return k == toml_edit::NodeKind::HeaderTable || k == toml_edit::NodeKind::OtherTable ||
           k == toml_edit::NodeKind::InlineTable;
  }(hooks_kind);
  if (!tables || state_kind == toml_edit::NodeKind::Absent || state_kind == toml_edit::NodeKind::Value) return;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> moved;
  for (const std::string& key : config.keys(state)) {
    std::string_view rest = key;
    std::string_view parts[3];
    bool ok = true;
    for (int p = 2; p >= 0 && ok; --p) {
      auto colon = rest.rfind(':');
      if (colon == std::string_view::npos) {
        ok = false;
        break;
      }
      parts[p] = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
    }
    if (!ok || parts[0] != event || rest != path) continue;
    auto group = parse_index(parts[1]);
    auto handler = parse_index(parts[2]);
    if (!group || !handler) continue;
    Position at{*group, *handler};
    if (removed.contains(at)) {
      deleted.push_back(key);
    } else if (auto it = kept.find(at); it != kept.end()) {
      std::string new_key = trust_key(path, event, it->second);
      if (new_key != key) moved.emplace_back(key, new_key);
    }
  }
  // Records written inline or as dotted keys get their own section first,
  // so that each moves as a whole table.
  for (const std::string& key : deleted) {
    const bool moved_into = std::any_of(moved.begin(), moved.end(), [&](const auto& m) { return m.second == key; });
    if (reusable && !moved_into) {
      reusable->insert(key);
      continue;
    }
    config.make_header_table({"hooks", "state", key});
    config.remove_header_table({"hooks", "state", key});
  }
  for (const auto& [old_key, new_key] : moved) config.make_header_table({"hooks", "state", old_key});
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const auto& [old_key, new_key] : moved)
    if (auto body = config.remove_header_table({"hooks", "state", old_key})) bodies.emplace_back(new_key, *body);
  for (const auto& [new_key, body] : bodies) {
    config.remove_header_table({"hooks", "state", new_key});
    config.append_table({"hooks", "state", new_key}, body);
  }
}

bool remove_own_codex_entries(Files& files, std::string_view path, const std::vector<std::string>& owned,
                              std::set<std::string>* reusable = nullptr) {
  json::Object& hooks = *files.hooks_json.as_object()->find("hooks")->as_object();
  bool changed = false;
  for (const CodexHookEvent& event : kEvents) {
    json::Value* member = hooks.find(event.name);
    json::Array* groups = member ? member->as_array() : nullptr;
    if (!groups) continue;
    bool has_own = std::any_of(groups->begin(), groups->end(), [&](const json::Value& g) {
      const json::Object* group = g.as_object();
      const json::Value* handlers = group ? group->find("hooks") : nullptr;
      const json::Array* list = handlers ? handlers->as_array() : nullptr;
      return list && std::any_of(list->begin(), list->end(), [&](const json::Value& h) { return owned_command(h, owned); });
    });
    if (!has_own) continue;
    changed = true;
    std::set<Position> removed;
    std::map<Position, Position> kept_at;
    json::Array rebuilt;
    for (std::size_t g = 0; g < groups->size(); ++g) {
      json::Value& element = (*groups)[g];
      json::Object* group = element.as_object();
      json::Value* handlers_value = group ? group->find("hooks") : nullptr;
      json::Array* handlers = handlers_value ? handlers_value->as_array() : nullptr;
      if (!group) {
        rebuilt.push_back(std::move(element));
        continue;
      }
      json::Array kept;
      std::vector<std::pair<std::size_t, std::size_t>> kept_positions;  // old handler index, new
      bool had_handlers = handlers && !handlers->empty();
      if (had_handlers) {
        for (std::size_t h = 0; h < handlers->size(); ++h) {
          if (owned_command((*handlers)[h], owned)) {
            removed.insert({g, h});
          } else {
            kept_positions.emplace_back(h, kept.size());
            kept.push_back(std::move((*handlers)[h]));
          }
        }
        if (kept.empty()) continue;
      }
      const std::size_t new_group = rebuilt.size();
      for (auto [old_h, new_h] : kept_positions) kept_at[{g, old_h}] = {new_group, new_h};
      group->set("hooks", std::move(kept));
      rebuilt.push_back(std::move(element));
    }
    // An event that held only Tarn's groups goes with them, so that a removal
    // leaves the user's file as it was before the install.
    if (rebuilt.empty())
      hooks.erase(event.name);
    else
      *groups = std::move(rebuilt);
    rekey_trust_state(files.config, path, event.trust, removed, kept_at, reusable);
  }
  return changed;
}

std::expected<void, HookInstallError> write_files(const Files& files) {
  if (auto w = hook_files::replace_settings_file(files.config_read, files.config.text()); !w) return w;
  return hook_files::replace_settings_file(files.hooks_read, hook_files::pretty_document(files.hooks_json));
}

bool is_value(toml_edit::NodeKind kind) { return kind == toml_edit::NodeKind::Value; }

// Users write these tables inline or with dotted keys too; such a table gets
// a [header] of its own first, with the user's entries, so Tarn's lines can
// go in. A level that is not a table at all is left alone and the status
// says what blocks the setup.
void set_trust_record(toml_edit::Document& config, const std::string& key, const std::string& hash) {
  const toml_edit::KeyPath record{"hooks", "state", key};
  if (config.kind(record) != toml_edit::NodeKind::HeaderTable && !config.make_header_table(record)) return;
  config.set_in_header_table(record, "trusted_hash", toml_edit::Document::render_string(hash));
}

void switch_feature_on(toml_edit::Document& config) {
  if (config.kind({"features"}) != toml_edit::NodeKind::HeaderTable && !config.make_header_table({"features"})) return;
  config.set_in_header_table({"features"}, "hooks", "true");
}

// The sentence that names a part of config.toml Tarn cannot write into.
std::optional<std::string> blocked_sentence(const toml_edit::Document& config, bool trust) {
  if (is_value(config.kind({"features"})))
    return "Tarn cannot turn Codex hooks on: features in config.toml is not a table.";
  if (trust && (is_value(config.kind({"hooks"})) || is_value(config.kind({"hooks", "state"}))))
    return "Tarn cannot mark its hooks as trusted: hooks.state in config.toml is not a table.";
  return std::nullopt;
}

}  // namespace

std::string trusted_hash(const json::Value& handler, std::string_view trust_event) {
  const std::string* command = handler_command(handler);
  std::optional<std::int64_t> timeout;
  if (const json::Object* object = handler.as_object())
    if (const json::Value* t = object->find("timeout"))
      if (auto v = t->as_i64(); v && *v >= 0 && t->is_integer()) timeout = *v == 0 ? 1 : *v;
  std::int64_t value = timeout.value_or(trust_event == "session_end" || trust_event == "interrupt" ? 1 : 600);
  if (trust_event == "interrupt") value = std::clamp<std::int64_t>(value, 1, 3);
  json::Object canonical{
      {"event_name", trust_event},
      {"hooks", json::Array{json::Object{{"async", false},
                                         {"command", command ? *command : std::string()},
                                         {"timeout", value},
                                         {"type", "command"}}}}};
  return "sha256:" + hook_files::sha256_hex(json::write(canonical));
}

bool needs_trust(const std::optional<AgentVersion>& release) {
  return !release || release->major > 0 || release->minor >= 129;
}

std::expected<HookInstallStatus, HookInstallError> install_codex_hooks(const CodexHookTarget& target,
                                                                      const std::optional<AgentVersion>& release) {
  if (!target.command) return std::unexpected(HookInstallError::no_executable());
  const std::string path_text = hooks_path(target).string();
  Owned owned = ownership::known_entries(target.ownership_path, hooks_path(target), target.command, std::nullopt);
  // Both files are read and edited again when another program saved either
  // meanwhile: the trust records follow the handlers' positions.
  auto written = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto files = read_files(target);
    if (!files) return std::unexpected(files.error());
    // Tarn's old records stay where they are when its handlers go back to
    // the same places, so that a file already in order is not rewritten.
    std::set<std::string> reusable;
    remove_own_codex_entries(*files, path_text, owned.commands, &reusable);
    json::Object& hooks = *files->hooks_json.as_object()->find("hooks")->as_object();
    std::vector<std::pair<std::string, std::string>> trust;
    for (const CodexHookEvent& event : kEvents) {
      if (!hooks.find(event.name)) hooks.append(std::string(event.name), json::Array{});
      // An event Tarn cannot add to leaves the whole file as the user wrote it.
      json::Array* groups = hooks.find(event.name)->as_array();
      if (!groups) return std::unexpected(HookInstallError::not_config(hooks_path(target)));
      groups->push_back(tarn_group(*target.command));
      if (needs_trust(release)) {
        const json::Value& handler = (*groups->back().as_object()->find("hooks")->as_array())[0];
        trust.emplace_back(trust_key(path_text, event.trust, {groups->size() - 1, 0}),
                           trusted_hash(handler, event.trust));
      }
    }
    switch_feature_on(files->config);
    for (const auto& [key, hash] : trust) {
      set_trust_record(files->config, key, hash);
      reusable.erase(key);
    }
    for (const std::string& key : reusable) {
      files->config.make_header_table({"hooks", "state", key});
      files->config.remove_header_table({"hooks", "state", key});
    }
    return write_files(*files);
  });
  if (!written) return std::unexpected(written.error());
  if (auto saved = ownership::save(target.ownership_path, hooks_path(target), Owned{{*target.command}, {}}); !saved)
    return std::unexpected(saved.error());
  return codex_hook_status(target, release);
}

std::expected<HookInstallStatus, HookInstallError> remove_codex_hooks(const CodexHookTarget& target,
                                                                     const std::optional<AgentVersion>& release) {
  Owned owned = ownership::known_entries(target.ownership_path, hooks_path(target), target.command, std::nullopt);
  auto written = hook_files::retry_on_change([&]() -> std::expected<void, HookInstallError> {
    auto files = read_files(target);
    if (!files) return std::unexpected(files.error());
    if (!remove_own_codex_entries(*files, hooks_path(target).string(), owned.commands)) return {};
    return write_files(*files);
  });
  if (!written) return std::unexpected(written.error());
  if (auto saved = ownership::save(target.ownership_path, hooks_path(target), Owned{}); !saved)
    return std::unexpected(saved.error());
  return codex_hook_status(target, release);
}

HookInstallStatus codex_hook_status(const CodexHookTarget& target, const std::optional<AgentVersion>& release) {
  HookInstallStatus status;
  status.config_path = config_path(target).string();
  for (const CodexHookEvent& event : kEvents) status.events.emplace_back(event.name);
  auto files = read_files(target);
  if (!files) {
    status.state = HookInstallState::Error;
    status.detail = files.error().message();
    return status;
  }
  if (!target.command) {
    status.state = HookInstallState::Error;
    status.detail = HookInstallError::no_executable().message();
    return status;
  }
  const std::string path_text = hooks_path(target).string();
  const json::Object& hooks = *files->hooks_json.as_object()->find("hooks")->as_object();
  std::vector<std::string> missing;
  bool any_handler = false;
  for (const CodexHookEvent& event : kEvents) {
    const json::Value* member = hooks.find(event.name);
    const json::Array* groups = member ? member->as_array() : nullptr;
    std::optional<Position> found;
    const json::Value* found_handler = nullptr;
    for (std::size_t g = 0; groups && g < groups->size() && !found; ++g) {
      const json::Object* group = (*groups)[g].as_object();
      const json::Value* list = group ? group->find("hooks") : nullptr;
      const json::Array* handlers = list ? list->as_array() : nullptr;
      for (std::size_t h = 0; handlers && h < handlers->size(); ++h) {
        const std::string* command = handler_command((*handlers)[h]);
        if (command && *command == *target.command) {
          found = Position{g, h};
          found_handler = &(*handlers)[h];
          break;
        }
      }
    }
    bool present = found.has_value();
    any_handler = any_handler || present;
    if (present && needs_trust(release)) {
      auto hash = files->config.get_string({"hooks", "state", trust_key(path_text, event.trust, *found), "trusted_hash"});
      present = hash && *hash == trusted_hash(*found_handler, event.trust);
    }
    if (!present) missing.emplace_back(event.name);
  }
  const bool feature_on = files->config.get_bool({"features", "hooks"}) == std::optional<bool>(true);
  if (missing.size() == std::size(kEvents))
    status.state = HookInstallState::NotInstalled;
  else if (missing.empty() && feature_on)
    status.state = HookInstallState::Installed;
  else
    status.state = HookInstallState::Partial;
  // An agent that is not turned on has nothing to warn about; handlers that
  // are there but not trusted are explained.
  if (status.state == HookInstallState::NotInstalled && !any_handler) return status;
  std::vector<std::string> sentences;
  if (!release) sentences.emplace_back("Could not read the Codex version, so the hooks are trusted as the newest Codex expects.");
  if (!missing.empty()) {
    std::string line = "Missing hooks for: ";
    for (std::size_t i = 0; i < missing.size(); ++i) line += (i ? ", " : "") + missing[i];
    sentences.push_back(line);
  }
  const auto blocked = blocked_sentence(files->config, needs_trust(release));
  if (status.state != HookInstallState::NotInstalled && !feature_on && !is_value(files->config.kind({"features"})))
    sentences.emplace_back("Codex hooks are turned off in config.toml.");
  if (blocked) sentences.push_back(*blocked);
  if (!sentences.empty()) {
    std::string detail;
    for (const std::string& s : sentences) detail += (detail.empty() ? "" : " ") + s;
    status.detail = detail;
  }
  return status;
}

std::string cli_rules_text(std::string_view relay) {
  std::string literal;
  json::write_string(literal, relay);
  return std::string(kRulesMarker) +
         "prefix_rule(\n"
         "    pattern = [" +
         literal +
         ", \"--cli\"],\n"
         "    decision = \"allow\",\n"
         ")\n";
}

std::expected<void, HookInstallError> write_cli_rules(const std::filesystem::path& codex_home,
                                                      const std::filesystem::path& ownership_path,
                                                      const std::optional<std::string>& relay,
                                                      const std::optional<std::string>& app_relay) {
  const std::filesystem::path rules = codex_home / "rules" / "tarn-cli.rules";
  if (relay) {
    return owned_files::write(ownership_path, rules, cli_rules_text(*relay),
                              [](std::string_view text) { return text.starts_with(kRulesMarker); });
  }
  auto removed = owned_files::remove(ownership_path, rules,
                                     app_relay ? std::optional(cli_rules_text(*app_relay)) : std::nullopt);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace tarn_core::agents::codex_hooks
