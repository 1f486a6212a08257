#include "bots/engines/claude/claude_run_folder.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "bots/engines/claude/claude_tool_skill.hpp"
#include "bots/store/bot_file_io.hpp"
#include "core/agents/hook_targets.hpp"

namespace tarn::bots::claude {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

constexpr std::string_view kActionsServer = "tarn-actions";

json::Array excludes_array(const std::vector<std::string>& items) {
  json::Array array;
  for (const auto& item : items) array.emplace_back(item);
  return array;
}

std::expected<void, std::string> write_settings_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return std::unexpected(fmt::format("could not write {}", path.string()));
  return {};
}

}  // namespace

std::string run_key(std::string_view owner_key) {
  std::string key(owner_key);
  for (char& c : key) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!kept) c = '_';
  }
  return key.empty() ? std::string("turn") : key;
}

std::string gate_matcher(const std::map<std::string, GateRule>& gated) {
  // std::map already orders the names by their bytes.
  std::string names;
  for (const auto& [name, rule] : gated) {
    if (!names.empty()) names += '|';
    names += name;
  }
  std::string matcher = "mcp__(" + names + ")__.*";
  if (gated.contains(std::string(kActionsServer))) matcher += "|Bash";
  return matcher;
}

std::vector<std::string> claude_md_excludes(const fs::path& home, const fs::path& bot_dir) {
  std::vector<std::string> paths{(home / ".claude" / "CLAUDE.md").string()};
  for (fs::path folder = bot_dir;; folder = folder.parent_path()) {
    paths.push_back((folder / "CLAUDE.md").string());
    paths.push_back((folder / ".claude" / "CLAUDE.md").string());
    if (folder == folder.parent_path() || folder.empty()) break;
  }
  return paths;
}

bool carries_gate_hook(const ClaudeRunConfig& config) {
  return config.gate_program.has_value() && !config.gated_servers.empty();
}

std::string settings_json(const fs::path& home, const fs::path& bot_dir, const ClaudeRunConfig& config,
                          bool headless) {
  json::Object settings;
  settings.append("claudeMdExcludes", excludes_array(claude_md_excludes(home, bot_dir)));
  settings.append("disableBundledSkills", true);
  settings.append("skillOverrides", json::Object{{"plugin-authoring", "off"}});
  if (carries_gate_hook(config)) {
    const std::string command = tarn_core::agents::hook_targets::shell_quote(config.gate_program->string()) + " --agent-gate claude";
    json::Object hook{{"type", "command"}, {"command", command}, {"timeout", 20}};
    json::Object entry{{"matcher", gate_matcher(config.gated_servers)}, {"hooks", json::Array{std::move(hook)}}};
    settings.append("hooks", json::Object{{"PreToolUse", json::Array{std::move(entry)}}});
  }
  if (config.automatic || headless) settings.append("disableClaudeAiConnectors", true);
  return json::write(settings);
}

std::expected<RunFiles, std::string> prepare_run_folder(const fs::path& home, const fs::path& bot_dir,
                                                        const ClaudeRunConfig& config, std::string_view system_prompt,
                                                        bool headless, const json::Array& bot_tools) {
  const fs::path folder = bot_dir / ".run" / run_key(config.owner_key);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  RunFiles files{folder / "claude-settings.json", folder / "mcp.json", folder / "system-prompt.txt"};
  if (auto wrote = write_settings_file(files.settings, settings_json(home, bot_dir, config, headless)); !wrote) {
    return std::unexpected(wrote.error());
  }
  json::Object servers;
  for (const auto& [name, server] : config.servers) servers.set(name, server);
  if (auto wrote = write_private(files.mcp, json::write(json::Object{{"mcpServers", std::move(servers)}})); !wrote) {
    return std::unexpected(wrote.error());
  }
  if (auto wrote = write_private(files.system_prompt, system_prompt); !wrote) return std::unexpected(wrote.error());
  if (config.tool_program && !config.automatic) {
    if (auto wrote = write_tool_skill(bot_dir, *config.tool_program, bot_tools); !wrote) {
      return std::unexpected(wrote.error());
    }
  }
  return files;
}

}  // namespace tarn::bots::claude
