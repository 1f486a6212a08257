/*
 * Runs turns and single prompts through run_chatgpt_turn. For a turn, prepare does the work that
 * can fail, in a fixed order: account and token, MCP servers, approval registration, tools, then
 * instructions; a failure there comes back as the text that ends the turn. The mutex covers only
 * the attached members, which are copied out before slow work starts, so a running turn keeps the
 * ones it began with. run_prompt bypasses prepare and offers no tools.
 */
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"

#include <atomic>
#include <map>
#include <utility>

#include "bots/chatgpt_host/chatgpt_prompts.hpp"
#include "bots/chatgpt_host/trigger_tool_list.hpp"
#include "bots/engines/claude/claude_run_folder.hpp"
#include "bots/engines/claude/claude_turn_gate.hpp"
#include "bots/mcp/mcp_config.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/skill_reading.hpp"

namespace tarn::bots::chatgpt_host {

namespace json = tarn_core::json;

json::Array skill_tool_definitions() {
  // With no properties and additionalProperties false, the list function takes no arguments. The
  // read function requires only "name"; leaving out "reference" asks for SKILL.md itself.
  json::Object list_schema{{"type", "object"}, {"properties", json::Object{}}, {"additionalProperties", false}};
  json::Object read_schema{
      {"type", "object"},
      {"properties",
       json::Object{{"name", json::Object{{"type", "string"}, {"description", "Exact installed skill name"}}},
                    {"reference", json::Object{{"type", "string"},
                                               {"description", "Optional relative Markdown/text reference"}}}}},
      {"required", json::Array{"name"}},
      {"additionalProperties", false}};
  return json::Array{
      json::Object{{"name", kSkillListFunction},
                   {"description",
                    "Lists skills already installed in this bot. To use one, call bot_skill_read with its exact "
                    "name."},
                   {"inputSchema", std::move(list_schema)}},
      json::Object{{"name", kSkillReadFunction},
                   {"description",
                    "Reads an installed skill's SKILL.md, or a named Markdown/text reference relative to that "
                    "skill. A skill does not grant execution or project access."},
                   {"inputSchema", std::move(read_schema)}}};
}

// A turn already prepared holds its own pointer to the earlier account, so a change here reaches
// only later turns and prompts.
void ChatGptToolHost::attach_access(std::shared_ptr<ChatGptAccess> access) {
  std::lock_guard lock(mutex_);
  access_ = std::move(access);
}

void ChatGptToolHost::attach_bridge(bot_bridge::BotToolBridge bridge,
                                    std::shared_ptr<const approvals::ApprovalRules> rules) {
  // One lock covers both members, so prepare cannot pair a new bridge with the rules of the one
  // before.
  std::lock_guard lock(mutex_);
  bridge_ = std::move(bridge);
  rules_ = std::move(rules);
}

// Returns a copy of the pointer, so the lock is not held while a token is fetched or a turn runs.
std::shared_ptr<ChatGptAccess> ChatGptToolHost::access() const {
  std::lock_guard lock(mutex_);
  return access_;
}

// turn.stop must be set, as it is dereferenced here without a check. The result owns the MCP
// connections and the gate registration, so the caller has to keep it until the turn is over.
std::expected<PreparedTurn, std::string> ChatGptToolHost::prepare(const claude::ChatGptTurn& turn) const {
  PreparedTurn prepared;
  prepared.access = access();
  if (!prepared.access) return std::unexpected(std::string(claude::kChatGptUnavailable));
  // Only whether a token can be had: the engine asks again before each request.
  if (auto token = prepared.access->access_token(); !token) return std::unexpected(std::move(token.error().text));

  std::optional<bot_bridge::BotToolBridge> bridge;
  std::shared_ptr<const approvals::ApprovalRules> rules;
  {
    std::lock_guard lock(mutex_);
    // A bridge that lacks its hub or its gate counts as no bridge, and the turn then gets no
    // tools.
    if (bridge_ && bridge_->hub && bridge_->gate) bridge = bridge_;
    rules = rules_;
  }
  const bool automatic = bot_bridge::session_is_automatic(turn.ref);
  const std::atomic<bool>& stop = *turn.stop;

  json::Object servers;
  // Stored servers are read only for a turn with a bridge that is not automatic, while plan usage
  // is on. Otherwise the list stays empty and the steps below run with no stored servers. A read
  // error ends the turn.
  if (bridge && !automatic && prepared.access->plan_usage_on()) {
    auto stored = read_mcp_json(turn.bot_dir);
    if (!stored) return std::unexpected(std::move(stored.error()));
    servers = std::move(*stored);
  }
  const bot_bridge::McpApprovalPolicy policy =
      bot_bridge::approval_policy(turn.settings.approval_mode, servers, rules.get(), turn.ref.bot_id);
  claude::ClaudeRunConfig chosen;
  claude::admit_servers(chosen, servers, policy, true);
  // In Ask mode the actions server joins the gated ones even when the bot has no MCP server, so
  // that turn_checks takes it into account.
  if (bridge && turn.settings.approval_mode == ApprovalMode::Ask) {
    chosen.gated_servers.emplace(std::string(claude::kActionsServerName), claude::GateRule{});
  }
  prepared.mcp = std::make_unique<McpToolHost>();
  // Must come before turn_checks, whose callback answers from the names gathered here. A server
  // that could not be listed gives nullopt there, which differs from a server that listed no
  // tools.
  prepared.mcp->collect(turn.bot_dir, chosen.servers, stop);
  if (bridge) {
    auto checks = claude::turn_checks(chosen, turn.ref.bot_id, [&](const std::string& server, const json::Value&) {
      return prepared.mcp->listed(server);
    });
    // Without checks there is nothing to register, and registration stays null.
    if (!checks.empty()) prepared.registration = bridge->gate->register_turn(turn.session, std::move(checks));
  }

  if (bridge) {
    const json::Array full = options_.full_tool_list ? options_.full_tool_list() : json::Array{};
    chatgpt_engine::ChatGptToolSet tools;
    // An automatic turn gets only what trigger_tool_list picks from the full list. Other turns get
    // the bot's tools, the skill functions and the MCP tools, in that order.
    if (automatic) {
      for (json::Value& tool : bot_bridge::trigger_tool_list(full)) tools.definitions.push_back(std::move(tool));
    } else {
      for (const json::Value& tool : full) tools.definitions.push_back(tool);
      for (json::Value& tool : skill_tool_definitions()) tools.definitions.push_back(std::move(tool));
      for (const json::Value& tool : prepared.mcp->definitions()) tools.definitions.push_back(tool);
    }
    // Plan usage is passed as a function, so the gate can read its current state during the turn,
    // while the policy and the Ask flag are values fixed at this point.
    bot_bridge::TurnToolGateSetup setup{
        .stop = turn.stop,
        .plan_usage_on = [access = prepared.access] { return access->plan_usage_on(); },
        .bot_dir = turn.bot_dir,
        .bridge = bridge,
        .automatic = automatic,
        .mcp_functions = {},
        .policy_at_start = policy,
        .rules = rules,
        .session = turn.session,
        .bot_id = turn.ref.bot_id,
        .ask_at_start = turn.settings.approval_mode == ApprovalMode::Ask,
        .full_tool_list = options_.full_tool_list,
        .call_mcp = [mcp = prepared.mcp.get(), flag = turn.stop](const std::string& name,
                                                                 const json::Value& arguments) {
          // mcp is a plain pointer into prepared.mcp. Moving the PreparedTurn leaves the host at
          // the same address, but the tools must not be called once the PreparedTurn is gone.
          return mcp->call(name, arguments, *flag);
        }};
    // The offered names hold a hash and cannot be turned back into server and tool, so the gate is
    // given this map.
    for (const auto& [name, tool] : prepared.mcp->tools()) {
      setup.mcp_functions.emplace(name, bot_bridge::McpFunction{tool.server, tool.tool, tool.digest});
    }
    // The executor has to be copyable, so the gate sits behind a shared pointer and every copy
    // uses the same one.
    tools.execute = [gate = std::make_shared<const bot_bridge::TurnToolGate>(std::move(setup))](
                        const std::string& name, const json::Value& arguments) { return gate->call(name, arguments); };
    prepared.tools = std::move(tools);
  }

  auto instructions = read_text_file(turn.bot_dir / "INSTRUCTIONS.md");
  if (!instructions) return std::unexpected(folder_error(instructions.error()));
  // has_tools follows the bridge and not the number of definitions, so the prompt agrees with
  // whether prepared.tools is set.
  const ChatGptPromptInput input{.instructions = *instructions,
                                 .has_tools = bridge.has_value(),
                                 .automatic = automatic,
                                 .channel = turn.ref.is_channel,
                                 .catalogue_guide = options_.catalogue_guide};
  prepared.request = chatgpt_engine::ChatGptTurnRequest{
      .instructions = chatgpt_system_prompt(input, turn.bot_dir),
      .text = turn.prompt,
      .image_base64_png = turn.image ? std::optional<std::string>(turn.image->base64_png) : std::nullopt,
      .model = turn.settings.model,
      .stop = turn.stop};
  return prepared;
}

TurnOutcome ChatGptToolHost::run_turn(const claude::ChatGptTurn& turn, DeltaSink& sink) {
  auto prepared = prepare(turn);
  if (!prepared) return TurnOutcome{std::move(prepared.error()), false, false};
  // A stop during preparation makes collect end early without an error, so it is caught here
  // before the engine is called. The outcome has empty text and counts as ok and stopped.
  if (turn.stop->load()) return TurnOutcome{std::string(), true, true};
  // prepared lives until this function returns, which keeps the connections and the registration
  // in place for every tool call of the run.
  auto outcome = chatgpt_engine::run_chatgpt_turn(
      *prepared->access, prepared->request, [&sink](std::string_view piece) { sink.delta(piece); },
      prepared->tools ? &*prepared->tools : nullptr);
  if (!outcome) return TurnOutcome{std::move(outcome.error()), false, false};
  return TurnOutcome{std::move(outcome->text), true, outcome->stopped};
}

// The bot folder is ignored: the system prompt is used as given, with neither the instructions
// file nor the MCP servers read.
std::expected<std::string, std::string> ChatGptToolHost::run_prompt(const std::filesystem::path&,
                                                                    const BotSettings& settings,
                                                                    std::string_view system_prompt,
                                                                    std::string_view message) {
  const auto account = access();
  if (!account) return std::unexpected(std::string(claude::kChatGptUnavailable));
  // The stop flag is made here and not handed back, so stopping a turn does not reach this run.
  const chatgpt_engine::ChatGptTurnRequest request{.instructions = std::string(system_prompt),
                                                   .text = std::string(message),
                                                   .image_base64_png = std::nullopt,
                                                   .model = settings.model,
                                                   .stop = std::make_shared<std::atomic<bool>>(false)};
  // The pieces are dropped as they arrive because the caller wants only the whole text; the null
  // pointer means no tools.
  auto outcome = chatgpt_engine::run_chatgpt_turn(*account, request, [](std::string_view) {}, nullptr);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->text);
}

}  // namespace tarn::bots::chatgpt_host
