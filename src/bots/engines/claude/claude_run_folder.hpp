#pragma once
// What one Claude Code turn may use, and the run folder the program is
// pointed at: `.run/<key>/` in the bot folder with the settings, the MCP
// configuration and the system prompt, rewritten every turn and kept after it.
// The MCP configuration names Tarn's relay for each server, never the
// server's own command, address, environment or headers. The program works
// in a folder of its own outside the bot folder, which holds only a link to
// the bot's skills: what it may read freely there is nothing private.

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace tarn::bots::claude {

/// How an approval rule gates a server: every call, or only the named tools.
struct GateRule {
  bool all = true;
  std::set<std::string> tools;
};

/// The run configuration of one turn; built per turn and dropped after it.
struct ClaudeRunConfig {
  std::vector<std::pair<std::string, tarn_core::json::Value>> servers;  // relayed in mcp.json, in order
  std::vector<std::string> free_servers;
  std::map<std::string, GateRule> gated_servers;
  std::vector<std::filesystem::path> project_folders;
  std::vector<std::string> command_patterns;
  std::vector<std::pair<std::string, std::string>> hub_env;
  std::optional<std::filesystem::path> tool_program;
  std::optional<std::filesystem::path> gate_program;
  // The running tarn-ide that relays the servers; none: the turn gets none of them.
  std::optional<std::filesystem::path> relay_program;
  std::string bot_id;
  std::string owner_key;
  bool skill_tool = false;
  bool automatic = false;
  // The turn's programs run with Tarn's own folders out of their sight.
  bool host_view = false;
  // Why they cannot, when the bot was granted commands: the turn then runs none of them.
  std::optional<std::string> commands_off;
  std::shared_ptr<std::atomic<bool>> stop_flag;
};

/// The three files a turn's program reads, and the folder it works in.
struct RunFiles {
  std::filesystem::path settings;
  std::filesystem::path mcp;
  std::filesystem::path system_prompt;
  std::filesystem::path work;
};

/// The folder the program of the bot in `bot_dir` works in for `key`:
/// `.engine-work/<bot>/<key>` in the bots folder above it.
std::filesystem::path work_folder(const std::filesystem::path& bot_dir, std::string_view key);

/// The run folder name of an owner text: every byte other than an ASCII
/// letter, digit or "-" becomes "_"; "turn" when empty.
std::string run_key(std::string_view owner_key);

/// The pre-tool-use matcher of the gated servers: "mcp__(a|b)__.*", with
/// "|Bash" after it when the turn offers Bash; "Bash" alone without servers.
std::string gate_matcher(const std::map<std::string, GateRule>& gated, bool bash);

/// The CLAUDE.md files the program must not read: the home folder's
/// `.claude/CLAUDE.md`, then for the work folder and the folders above it
/// below the bots folder, and for the bot folder and each folder above it,
/// its `CLAUDE.md` and `.claude/CLAUDE.md`.
std::vector<std::string> claude_md_excludes(const std::filesystem::path& home, const std::filesystem::path& bot_dir,
                                            const std::filesystem::path& work);

/// The `mcp.json` of the turn: for each server, under its own name, the
/// relay `<relay_program> --mcp-relay <bot> <server>`; no servers without a relay program.
std::string mcp_json(const ClaudeRunConfig& config);

/// Whether the turn offers Bash: it has command patterns or a tool program,
/// and the approval hook that checks every command can run.
bool offers_bash(const ClaudeRunConfig& config);

/// Whether the settings of `config` carry the approval hook: gated servers or Bash.
bool carries_gate_hook(const ClaudeRunConfig& config);

/// The compact claude-settings.json of the turn; `headless` adds the
/// connectors switch as an automatic session does.
std::string settings_json(const std::filesystem::path& home, const std::filesystem::path& bot_dir,
                          const std::filesystem::path& work, const ClaudeRunConfig& config, bool headless);

/// Creates `.run/<key>` in the existing `bot_dir` and writes the settings
/// (plain), mcp.json and the system prompt (private), then, for a session
/// that is not automatic and has a tool program, the tool skill listing
/// `bot_tools`; then makes the work folder (private, no link followed) with
/// its link to the bot's skills; the error is the failed step's text.
std::expected<RunFiles, std::string> prepare_run_folder(const std::filesystem::path& home,
                                                        const std::filesystem::path& bot_dir,
                                                        const ClaudeRunConfig& config, std::string_view system_prompt,
                                                        bool headless, const tarn_core::json::Array& bot_tools = {});

}  // namespace tarn::bots::claude
