/*
 * Lets a bot read its own settings and change or give up parts of them. add_self_tools registers
 * the two tools: reading gathers bot.json, the instructions and the lists from SelfSources into
 * one JSON text, while adjusting picks one kind of change and runs it. Profile changes are checked
 * in full before they are written. Skill removal looks the folder up and deletes it under one
 * lock. Failures come back as error strings for the bot to read.
 */
#include "bots/tools/self_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "bots/model/self_adjustment.hpp"
#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::tools {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

// One text serves a malformed name, an absent folder and a folder reached through a link, so the
// answer does not tell these apart.
constexpr std::string_view kNoSkill = "the bot has no skill with that name";

// The mutex is created on first use and shared by the whole process, so removals for different
// bots also wait for each other.
std::mutex& skills_lock() {
  static std::mutex lock;
  return lock;
}

// Accepts 1 to 64 lowercase ASCII letters, digits and hyphens, except the name "tarn". As no dot
// or slash can pass, the name is a single path component: "my-notes" is accepted and "../x" is
// not. find_skill relies on this when it builds its path.
bool valid_skill_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "tarn") return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// An absent value becomes JSON null, so its key stays in the output.
json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// Each kind of adjustment is tried in turn and returns from its own branch. What is left at the
// end must be RemoveCommand, since std::get throws for any other alternative; a new kind therefore
// needs a branch above that line.
ToolOutcome adjust_self(const BotToolService& service, const BotToolContext& context, const json::Value& arguments,
                        const SelfSources& sources) {
  auto adjustment = json::from_value<SelfAdjustment>(arguments);
  if (!adjustment) return std::unexpected(std::move(adjustment.error().message));
  const fs::path& root = service.bots_root();
  // The folder is looked up before the branches, so an unknown bot is refused in the same way for
  // every kind of change.
  auto folder = existing_bot_dir(root, context.bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (const auto* update = std::get_if<UpdateInstructions>(&*adjustment)) {
    auto written = write_instructions(root, context.bot_id, update->instructions);
    if (!written) return std::unexpected(std::move(written.error()));
    return "Atualizei suas instruções. A mudança vale na próxima resposta.";
  }
  if (const auto* profile = std::get_if<UpdateProfile>(&*adjustment)) {
    // The fields are matched by position and share one type, so a changed order here or in
    // ProfileChanges would still compile and would mix up the values.
    const ProfileChanges changes{profile->name, profile->title, profile->color, profile->model, profile->team};
    if (changes.empty()) return std::unexpected(std::string("Informe pelo menos um campo de perfil para atualizar."));
    auto updated = update_profile(root, context.bot_id, changes);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return "Atualizei seu perfil. A mudança vale na próxima resposta.";
  }
  if (const auto* skill = std::get_if<RemoveSkill>(&*adjustment)) {
    if (auto removed = remove_skill(*folder, skill->name); !removed) return std::unexpected(std::move(removed.error()));
    return fmt::format("Removi a skill {}.", skill->name);
  }
  if (const auto* server = std::get_if<RemoveMcpServer>(&*adjustment)) {
    // An unset callback would throw when called. It is answered as if the server did not exist.
    if (!sources.remove_mcp_server) return std::unexpected(std::string("the bot has no MCP server with that name"));
    if (auto removed = sources.remove_mcp_server(*folder, server->name); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    return fmt::format("Removi o servidor MCP {}.", server->name);
  }
  // removeCommand: only a pattern the bot holds can be given up.
  const std::string& pattern = std::get<RemoveCommand>(*adjustment).pattern;
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The pattern must be written exactly as bot.json holds it; with "make *" stored, asking to
  // remove "make" is refused.
  if (std::find(settings->commands.begin(), settings->commands.end(), pattern) == settings->commands.end()) {
    return std::unexpected(std::string("that command pattern is not allowed: the bot has no such pattern"));
  }
  if (auto removed = remove_command_pattern(root, context.bot_id, pattern); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return fmt::format("Removi o padrão de comando {}.", pattern);
}

}  // namespace

// Nothing is written until each given field has passed, so a valid name sent together with a
// refused color changes neither.
std::expected<BotDetail, std::string> update_profile(const fs::path& root, std::string_view id,
                                                     const ProfileChanges& changes) {
  // The checked form of the name is kept apart from the raw one, and it is the checked form that
  // gets stored.
  std::optional<std::string> name;
  if (changes.name) {
    auto checked = check_bot_name(*changes.name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    name = std::move(*checked);
  }
  // The title, model and team checks take the optional as it is and also run for absent fields.
  // Their results are used below when the field was given.
  auto title = check_bot_title(changes.title);
  if (!title) return std::unexpected(std::move(title.error()));
  if (changes.color) {
    if (auto color = check_bot_color(*changes.color); !color) return std::unexpected(std::move(color.error()));
  }
  auto model = check_bot_model(changes.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto team = check_bot_team(changes.team);
  if (!team) return std::unexpected(std::move(team.error()));
  // changes says whether a field is touched and the checked value says what it becomes. That keeps
  // two cases apart: an absent title leaves the stored one alone, while a blank one clears it.
  auto changed = change_bot_settings(root, id, [&](BotSettings& settings) -> std::expected<void, std::string> {
    if (name) settings.name = *name;
    if (changes.title) settings.title = *title;
    if (changes.color) settings.color = *changes.color;
    if (changes.model) settings.model = *model;
    if (changes.team) settings.team = *team;
    return {};
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  // The details are read after the write, so an error from this step does not mean that the change
  // was undone.
  return read_bot_instructions(root, id);
}

std::expected<fs::path, std::string> find_skill(const fs::path& bot_dir, std::string_view name) {
  if (!valid_skill_name(name)) return std::unexpected(std::string(kNoSkill));
  std::error_code ec;
  // Resolving the bot's folder first allows links above it, for example a bots root that is itself
  // a link. What is compared later is the part below the folder.
  const fs::path base = fs::canonical(bot_dir, ec);
  if (ec) return std::unexpected(std::string(kNoSkill));
  // The active shelf comes first, so a name present on both gives the active skill.
  for (const char* shelf : {"skills", "inactive-skills"}) {
    const fs::path relative = fs::path(".claude") / shelf / std::string(name);
    const fs::path candidate = bot_dir / relative;
    // symlink_status does not follow the last component, so a link that points to a folder is
    // skipped. A path that does not exist also fails the test, and the loop goes on to the next
    // shelf.
    if (!fs::is_directory(fs::symlink_status(candidate, ec))) continue;
    const fs::path resolved = fs::canonical(candidate, ec);
    // This catches links in the middle of the path. If .claude/skills led to /other, the skill
    // notes would resolve to /other/notes, which differs from base/.claude/skills/notes, and it
    // would be passed over.
    if (!ec && resolved == base / relative) return candidate;
  }
  return std::unexpected(std::string(kNoSkill));
}

std::expected<void, std::string> remove_skill(const fs::path& bot_dir, std::string_view name) {
  // A malformed name is turned away before the lock is taken.
  if (!valid_skill_name(name)) return std::unexpected(std::string(kNoSkill));
  // The lock covers both lookup and deletion, so two removals of the same skill run one after the
  // other and the second gets the "no skill" answer, unless the other shelf holds that name too.
  std::lock_guard held(skills_lock());
  auto folder = find_skill(bot_dir, name);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  // remove_all deletes a link inside the folder as a link and leaves its target in place.
  fs::remove_all(*folder, ec);
  if (ec) return std::unexpected(folder_error(ec.message()));
  return {};
}

ToolOutcome read_personal_settings(const fs::path& root, const BotToolContext& context, const SelfSources& sources) {
  // The direct chat rule is kept in the body itself, so it also holds for a caller that does not
  // come through the registered tool.
  if (!context.direct_chat()) {
    return std::unexpected(std::string("Configurações pessoais só podem ser lidas no chat direto."));
  }
  auto folder = existing_bot_dir(root, context.bot_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto settings = read_bot_json(*folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto instructions = read_text_file(*folder / "INSTRUCTIONS.md");
  if (!instructions) return std::unexpected(std::move(instructions.error()));
  // An unset callback leaves its list empty, but one that fails ends the whole read, so a partial
  // view is not returned as if it were complete.
  json::Array skills;
  if (sources.skills) {
    auto listed = sources.skills(*folder);
    if (!listed) return std::unexpected(std::move(listed.error()));
    skills = std::move(*listed);
  }
  json::Array servers;
  if (sources.mcp_servers) {
    auto listed = sources.mcp_servers(*folder);
    if (!listed) return std::unexpected(std::move(listed.error()));
    servers = std::move(*listed);
  }
  const json::Object profile{{"name", settings->name},
                             {"title", optional_text(settings->title)},
                             {"color", settings->color},
                             {"provider", settings->provider},
                             {"model", optional_text(settings->model)},
                             {"teamLabel", optional_text(settings->team)}};
  // The view names its fields one by one instead of dumping the settings, so a field added to
  // BotSettings stays out until it is listed here.
  const json::Object view{{"profile", profile},
                          {"instructions", *instructions},
                          {"approvalMode", json::to_value(settings->approval_mode)},
                          {"projects", json::to_value(settings->projects)},
                          {"defaultProjectId", optional_text(settings->default_project_id)},
                          {"commands", json::to_value(settings->commands)},
                          {"skills", std::move(skills)},
                          {"mcpServers", std::move(servers)}};
  return json::write(view);
}

// Each closure keeps its own copy of sources, so the tools do not depend on the caller's object.
// bot_read_self passes no refusal text because its body does the direct chat check;
// bot_adjust_self gives its text here, and adjust_self has no such check.
void add_self_tools(BotToolService& service, SelfSources sources) {
  service.add_tool({"bot_read_self", std::nullopt,
                    [sources](const BotToolService& self, const BotToolContext& context, const json::Value&) {
                      return read_personal_settings(self.bots_root(), context, sources);
                    }});
  service.add_tool({"bot_adjust_self", std::string("Ajustes pessoais só podem ser feitos no chat direto."),
                    [sources](const BotToolService& self, const BotToolContext& context,
                              const json::Value& arguments) { return adjust_self(self, context, arguments, sources); }});
}

}  // namespace tarn::bots::tools
