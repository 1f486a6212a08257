/*
 * Checks claude_turn_args against a table of configurations, comparing the complete argument list
 * for each. A case changes a plain configuration and input through its `set_up`, and its expected
 * list is joined from the prompt rows, the unconditional rows of `always` and the rows the case
 * adds. An argument that is missing, extra or out of place therefore fails the case.
 */
#include "bots/engines/claude/claude_args.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::bots::claude {
namespace {

using Args = std::vector<std::string>;

// The paths are passed on as text and not opened, so none of them has to exist.
const RunFiles kFiles{"/b/.run/t/claude-settings.json", "/b/.run/t/mcp.json", "/b/.run/t/system-prompt.txt"};

// The rows every turn gets, after the prompt, for a given --tools and
// --setting-sources value.
Args always(const std::string& tools, const std::string& sources) {
  // An unconditional row added to or moved in claude_turn_args needs the same change here, or all
  // cases fail together.
  return {"--system-prompt-file", kFiles.system_prompt.string(), "--tools", tools, "--setting-sources", sources,
          "--settings", kFiles.settings.string(), "--strict-mcp-config", "--mcp-config", kFiles.mcp.string(),
          "--no-session-persistence", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
}

// Flattens the blocks in the order given, so an expected list can be read as prompt, common rows,
// then the case's own.
Args join(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `set_up` receives a default configuration and the "hi" input, so it names just what differs from
// a bare bot; `name` is printed when the comparison fails.
struct Case {
  const char* name;
  std::function<void(ClaudeRunConfig&, TurnArgsInput&)> set_up;
  Args expected;
};

TEST(ClaudeTurnArgs, EachRowAppearsUnderItsConditionInTheTableOrder) {
  const Case cases[] = {
      {"a bare bot: no tools, slash commands off", [](ClaudeRunConfig&, TurnArgsInput&) {},
       join({{"-p", "hi"}, always("", "project"), {"--disable-slash-commands"}})},
      {"an image turn sends its prompt on stdin and names the model",
       [](ClaudeRunConfig&, TurnArgsInput& in) {
         // The input still holds the prompt "hi", but the expected list must not contain it.
         in.input = PromptInput::StreamJson;
         in.model = "claude-x";
       },
       join({{"-p", "--input-format", "stream-json"}, always("", "project"),
             {"--disable-slash-commands", "--model", "claude-x"}})},
      {"patterns and a tool program without the hook get no Bash",
       [](ClaudeRunConfig& c, TurnArgsInput&) {
         // No gate program is set, so --tools stays empty although both "Bash(...)" entries appear
         // under --allowedTools.
         c.command_patterns = {"git status"};
         c.tool_program = "/opt/tarn-ide";
       },
       join({{"-p", "hi"}, always("", "project"),
             {"--disable-slash-commands", "--allowedTools", "Bash(/opt/tarn-ide --cli *)", "Bash(git status)"}})},
      {"projects, skills, patterns, a tool program, the hook and a free server",
       [](ClaudeRunConfig& c, TurnArgsInput&) {
         // Two folders and two patterns show that --allowedTools and --add-dir are given once,
         // followed by all their values, and that the entries keep their order: tool program,
         // server, patterns, folders. The skill tool also makes --disable-slash-commands
         // disappear.
         c.project_folders = {"/p/one", "/p/two"};
         c.skill_tool = true;
         c.command_patterns = {"git status", "ls *"};
         c.tool_program = "/opt/tarn-ide";
         c.gate_program = "/opt/tarn-ide";
         c.free_servers = {"linear"};
       },
       join({{"-p", "hi"}, always("Read,Glob,Grep,Skill,Bash", "project"),
             {"--permission-prompts", "none", "--disallowedTools", "Read(**/.env)", "Read(**/.env.*)", "Read(**/*.pem)", "Read(**/*.key)",
              "Read(**/id_rsa*)", "Read(**/credentials*)", "--allowedTools", "Bash(/opt/tarn-ide --cli *)",
              "mcp__linear", "Bash(git status)", "Bash(ls *)", "Read(/p/one/**)", "Read(/p/two/**)", "--add-dir",
              "/p/one", "/p/two"}})},
      {"the approval hook turns permission prompts off",
       [](ClaudeRunConfig& c, TurnArgsInput&) {
         // A gate program with a gated server brings the hook without any command pattern, so the
         // prompts row appears while --tools stays empty.
         c.gate_program = "/opt/tarn-ide";
         c.gated_servers.emplace("tarn-actions", GateRule{});
       },
       join({{"-p", "hi"}, always("", "project"), {"--disable-slash-commands", "--permission-prompts", "none"}})},
      {"an automatic desktop session without a hook",
       [](ClaudeRunConfig& c, TurnArgsInput&) { c.automatic = true; },
       join({{"-p", "hi"}, always("", ""),
             {"--disable-slash-commands", "--permission-prompts", "none", "--permission-mode", "dontAsk",
              "--disallowedTools", "mcp__*"}})},
      {"an automatic session with the hook gets the prompts row once",
       [](ClaudeRunConfig& c, TurnArgsInput&) {
         // The expected list equals that of the automatic case without the hook: here the hook's
         // row supplies "--permission-prompts none", and the later automatic one must be skipped.
         c.automatic = true;
         c.gate_program = "/opt/tarn-ide";
         c.gated_servers.emplace("linear", GateRule{});
       },
       join({{"-p", "hi"}, always("", ""),
             {"--disable-slash-commands", "--permission-prompts", "none", "--permission-mode", "dontAsk",
              "--disallowedTools", "mcp__*"}})},
      {"a headless host", [](ClaudeRunConfig&, TurnArgsInput& in) { in.headless = true; },
       join({{"-p", "hi"}, always("", ""), {"--disable-slash-commands", "--safe-mode", "--disallowedTools", "*"}})},
  };
  for (const auto& c : cases) {
    // Built anew in each pass, so nothing a case sets reaches the next one.
    ClaudeRunConfig config;
    TurnArgsInput input{"hi", PromptInput::Argument, kFiles, std::nullopt, false};
    c.set_up(config, input);
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases by
    // name.
    EXPECT_EQ(claude_turn_args(config, input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarn::bots::claude
