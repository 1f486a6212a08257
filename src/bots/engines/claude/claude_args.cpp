/*
 * Builds the command line from the run configuration and the turn's input, without touching files
 * or processes. claude_turn_args lays down the rows in sequence and calls tool_list for what the
 * engine may see and allowed_entries for what it may use without asking. The order is part of the
 * contract: the tests compare the whole list.
 */
#include "bots/engines/claude/claude_args.hpp"

namespace tarn::bots::claude {

std::string tool_list(const ClaudeRunConfig& config) {
  std::vector<std::string> tools;
  if (!config.project_folders.empty()) tools.insert(tools.end(), {"Read", "Glob", "Grep"});
  if (config.skill_tool) tools.emplace_back("Skill");
  if (offers_bash(config)) tools.emplace_back("Bash");
  std::string list;
  for (const auto& tool : tools) {
    // Project folders plus the skill tool give "Read,Glob,Grep,Skill"; with nothing to offer the
    // result is an empty string.
    if (!list.empty()) list += ',';
    list += tool;
  }
  return list;
}

// An entry here does not offer its tool: "Bash(...)" entries are listed even when tool_list leaves
// Bash out.
std::vector<std::string> allowed_entries(const ClaudeRunConfig& config) {
  std::vector<std::string> entries;
  if (config.tool_program) entries.push_back("Bash(" + config.tool_program->string() + " --cli *)");
  for (const auto& name : config.free_servers) entries.push_back("mcp__" + name);
  for (const auto& pattern : config.command_patterns) entries.push_back("Bash(" + pattern + ")");
  for (const auto& folder : config.project_folders) entries.push_back("Read(" + folder.string() + "/**)");
  return entries;
}

std::vector<std::string> claude_turn_args(const ClaudeRunConfig& config, const TurnArgsInput& input) {
  const bool hook = carries_gate_hook(config);
  std::vector<std::string> args{"-p"};
  // A stream-json prompt stays out of the arguments altogether; the caller writes it to standard
  // input.
  if (input.input == PromptInput::StreamJson) {
    args.insert(args.end(), {"--input-format", "stream-json"});
  } else {
    args.push_back(input.prompt);
  }
  args.insert(args.end(), {"--system-prompt-file", input.files.system_prompt.string()});
  // The value is passed even when empty, so that the next flag is not taken for it.
  args.insert(args.end(), {"--tools", tool_list(config)});
  args.insert(args.end(), {"--setting-sources", !input.headless && !config.automatic ? "project" : ""});
  args.insert(args.end(), {"--settings", input.files.settings.string()});
  args.emplace_back("--strict-mcp-config");
  args.insert(args.end(), {"--mcp-config", input.files.mcp.string()});
  args.emplace_back("--no-session-persistence");
  args.insert(args.end(), {"--output-format", "stream-json"});
  args.emplace_back("--verbose");
  args.emplace_back("--include-partial-messages");
  if (!config.skill_tool) args.emplace_back("--disable-slash-commands");
  if (input.model) args.insert(args.end(), {"--model", *input.model});
  // The same row further down is guarded by `!hook`, so an automatic turn with the hook gets it
  // once.
  if (hook) args.insert(args.end(), {"--permission-prompts", "none"});
  if (!config.project_folders.empty()) {
    args.insert(args.end(), {"--disallowedTools", "Read(**/.env)", "Read(**/.env.*)", "Read(**/*.pem)",
                             "Read(**/*.key)", "Read(**/id_rsa*)", "Read(**/credentials*)"});
  }
  // The flag takes the values that follow it up to the next flag, so it is left out when there are
  // none.
  if (auto allowed = allowed_entries(config); !allowed.empty()) {
    args.emplace_back("--allowedTools");
    args.insert(args.end(), allowed.begin(), allowed.end());
  }
  if (!config.project_folders.empty()) {
    args.emplace_back("--add-dir");
    for (const auto& folder : config.project_folders) args.push_back(folder.string());
  }
  if (config.automatic && !hook) args.insert(args.end(), {"--permission-prompts", "none"});
  // ClaudeCli gives automatic and headless turns no project folders, so this row does not meet the
  // --disallowedTools of the file patterns above.
  if (!input.headless && config.automatic) {
    args.insert(args.end(), {"--permission-mode", "dontAsk", "--disallowedTools", "mcp__*"});
  }
  // Headless takes the place of the automatic row above, and its "*" refuses all tools, not just
  // those of MCP servers.
  if (input.headless) args.insert(args.end(), {"--safe-mode", "--disallowedTools", "*"});
  return args;
}

}  // namespace tarn::bots::claude
